#pragma once
// Spawned tasks and their handles: a task runs on its own strand, can be cancelled from any thread,
// and its end can be awaited by any number of other tasks.

#include <memory>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>

namespace quillmark::runtime {

namespace detail {
struct TaskState;
}

/// The handle of a spawned task. Copies refer to the same task; dropping every copy does not cancel it.
class TaskHandle {
 public:
  /// Asks the task to stop: its current (or next) wait ends with operation_aborted. Any thread; no effect
  /// once the task has ended.
  void cancel() const;

  /// Completes when the task has ended, however it ended (returned, threw, was cancelled). Any task.
  [[nodiscard]] boost::asio::awaitable<void> join() const;

  /// Whether the task has ended. Any thread.
  [[nodiscard]] bool finished() const;

 private:
  friend TaskHandle spawn(const boost::asio::any_io_executor& executor, boost::asio::awaitable<void> task);
  explicit TaskHandle(std::shared_ptr<detail::TaskState> state) : state_(std::move(state)) {}

  std::shared_ptr<detail::TaskState> state_;
};

/// Starts `task` on a new strand of `executor` and returns its handle. An exception escaping the task
/// (other than its cancellation) is logged at ERROR. Any thread.
TaskHandle spawn(const boost::asio::any_io_executor& executor, boost::asio::awaitable<void> task);

}  // namespace quillmark::runtime
