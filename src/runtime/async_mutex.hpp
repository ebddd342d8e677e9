#pragma once
// An asynchronous mutex: acquisition is awaited (first come, first served) and never blocks a thread,
// so it may be held across a co_await.

#include <memory>
#include <utility>
#include <variant>

#include <boost/asio/awaitable.hpp>

#include "src/runtime/detail/parking.hpp"

namespace quillmark::runtime {

namespace detail {
struct AsyncMutexState : Parking<std::monostate> {
  bool locked = false;
  void unlock();
};
}  // namespace detail

/// Ownership of an AsyncMutex; unlocks when destroyed. Movable.
class AsyncLock {
 public:
  AsyncLock(AsyncLock&& other) noexcept : state_(std::exchange(other.state_, nullptr)) {}
  AsyncLock& operator=(AsyncLock&& other) noexcept;
  ~AsyncLock() { release(); }

  /// Unlocks now instead of at destruction.
  void release();

 private:
  friend class AsyncMutex;
  explicit AsyncLock(std::shared_ptr<detail::AsyncMutexState> state) : state_(std::move(state)) {}
  std::shared_ptr<detail::AsyncMutexState> state_;
};

/// A mutex for tasks. Waiters get it in arrival order; a cancelled waiter leaves the line.
class AsyncMutex {
 public:
  AsyncMutex();

  /// Waits for the mutex. Throws operation_aborted when the task is cancelled while waiting.
  boost::asio::awaitable<AsyncLock> lock();

  /// Whether someone holds the mutex now (a snapshot, for tests and assertions). Any thread.
  [[nodiscard]] bool locked() const;

 private:
  std::shared_ptr<detail::AsyncMutexState> state_;
};

}  // namespace quillmark::runtime
