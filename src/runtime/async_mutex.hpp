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

/// A value that may be touched only while its AsyncMutex is held.
template <class T>
class AsyncGuarded {
 public:
  /// Access to the value for as long as the lock is kept.
  class Guard {
   public:
    T& operator*() const { return *value_; }
    T* operator->() const { return value_; }

   private:
    friend class AsyncGuarded;
    Guard(AsyncLock lock, T* value) : lock_(std::move(lock)), value_(value) {}
    AsyncLock lock_;
    T* value_;
  };

  template <class... Args>
  explicit AsyncGuarded(Args&&... args) : value_(std::forward<Args>(args)...) {}

  /// Waits for the lock and returns access to the value.
  boost::asio::awaitable<Guard> lock() { co_return Guard(co_await mutex_.lock(), &value_); }

 private:
  AsyncMutex mutex_;
  T value_;
};

}  // namespace quillmark::runtime
