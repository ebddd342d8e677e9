#pragma once
// Wake-ups for a task that waits on several sources at once: every source notifies the task's one
// Notifier, and the task, once woken, polls its sources in its own order of priority.

#include <chrono>
#include <memory>
#include <optional>
#include <variant>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/steady_timer.hpp>

#include "src/runtime/detail/parking.hpp"

namespace quillmark::runtime {

/// A coalescing wake-up flag with at most one waiter; always held by shared_ptr. Notifications made while nobody waits
/// are kept (as one) for the next wait, so a wake-up between a poll and the following wait is never lost.
class Notifier : public detail::Parking<std::monostate>, public std::enable_shared_from_this<Notifier> {
 public:
  /// Wakes the waiter, or lets the next wait return at once. Any thread.
  void notify();

  /// Completes once a notification has arrived since the previous wait returned. Throws
  /// operation_aborted when the waiting task is cancelled. One waiter at a time.
  boost::asio::awaitable<void> wait();

 private:
  friend class Waker;
  bool notified_ = false;
};

/// A task's wait on its sources and, optionally, a deadline (its beat). Owned by one task.
class Waker {
 public:
  /// A waker whose deadline timer runs on `executor`.
  explicit Waker(const boost::asio::any_io_executor& executor);

  /// The notifier the task's sources signal.
  [[nodiscard]] const std::shared_ptr<Notifier>& notifier() const { return notifier_; }

  /// Waits for a notification, or until `deadline` when one is given; may also return early (the caller
  /// looks at its sources again anyway). Throws operation_aborted when the task is cancelled.
  boost::asio::awaitable<void> wait(std::optional<std::chrono::steady_clock::time_point> deadline = std::nullopt);

 private:
  std::shared_ptr<Notifier> notifier_;
  // The timer stays armed for the same deadline across waits, so a beat costs one timer per period rather
  // than one per wait. It only ever notifies.
  boost::asio::steady_timer timer_;
  std::optional<std::chrono::steady_clock::time_point> armed_;
};

}  // namespace quillmark::runtime
