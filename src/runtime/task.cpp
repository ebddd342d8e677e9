/*
 * Runs each awaitable as a task on a strand of its own and lets other tasks cancel it or wait for
 * its end through one shared state. When the awaitable finishes, its completion handler logs a
 * failure that is not a cancellation, marks the state done and completes the parked joiners. The
 * exception stops there, so a join learns that the task ended, not how.
 */
#include "src/runtime/task.hpp"

#include <exception>
#include <mutex>
#include <variant>
#include <vector>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/multiple_exceptions.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/system/system_error.hpp>
#include <spdlog/spdlog.h>

#include "src/runtime/detail/parking.hpp"

namespace quillmark::runtime {
namespace detail {

struct TaskState : Parking<std::monostate> {
  explicit TaskState(boost::asio::strand<boost::asio::any_io_executor> strand) : strand(std::move(strand)) {}

  boost::asio::strand<boost::asio::any_io_executor> strand;
  boost::asio::cancellation_signal signal;  // emitted on `strand` only
  bool done = false;                        // under `mutex`
};

}  // namespace detail

namespace {

// Rethrows to find the type, so `error` must not be null; the completion handler tests that first.
bool is_cancellation(const std::exception_ptr& error) {
  try {
    std::rethrow_exception(error);
  } catch (const boost::system::system_error& e) {
    return e.code() == boost::asio::error::operation_aborted;
  } catch (const boost::asio::multiple_exceptions& e) {
    // Both operations of an `a || b` were cancelled: the first one's exception says what happened.
    return is_cancellation(e.first_exception());
  } catch (...) {
    return false;
  }
}

void log_failure(const std::exception_ptr& error) {
  try {
    std::rethrow_exception(error);
  } catch (const std::exception& e) {
    spdlog::error("Background task failed: {}", e.what());
  } catch (...) {
    spdlog::error("Background task failed");
  }
}

}  // namespace

TaskHandle spawn(const boost::asio::any_io_executor& executor, boost::asio::awaitable<void> task) {
  // A task spawned from inside another task gets a strand of its own on the same io_context, not a strand
  // nested in its parent's.
  auto base = executor;
  // `target` gives null unless the executor holds exactly this strand type, so a plain io_context
  // executor stays the base as it is.
  if (const auto* parent = executor.target<boost::asio::strand<boost::asio::any_io_executor>>()) {
    base = parent->get_inner_executor();
  }
  auto state = std::make_shared<detail::TaskState>(boost::asio::make_strand(base));
  boost::asio::co_spawn(state->strand, std::move(task),
                        boost::asio::bind_cancellation_slot(state->signal.slot(), [state](std::exception_ptr error) {
                          if (error && !is_cancellation(error)) log_failure(error);
                          std::deque<detail::Parking<std::monostate>::Entry> joiners;
                          {
                            // Setting `done` and taking the joiners under one lock leaves no gap:
                            // a join either sees `done` or is already in the list taken here.
                            // Otherwise it could park after the swap and wait forever.
                            std::lock_guard lock(state->mutex);
                            state->done = true;
                            joiners.swap(state->waiting);
                          }
                          for (auto& joiner : joiners) std::move(joiner.waiter).complete({});
                        }));
  return TaskHandle(std::move(state));
}

// Returns before the task has stopped; await `join` to know that it has.
void TaskHandle::cancel() const {
  // The signal belongs to the task's strand: emit it there, never concurrently with the task.
  boost::asio::post(state_->strand, [state = state_] { state->signal.emit(boost::asio::cancellation_type::terminal); });
}

boost::asio::awaitable<void> TaskHandle::join() const {
  // This copy keeps the state alive while the join is suspended, even if the handle goes away.
  auto state = state_;
  if (finished()) co_return;
  const auto [error] = co_await detail::park<std::monostate>(
      state,
      [&](std::optional<std::monostate>& parked) -> std::optional<boost::system::error_code> {
        // Checked again under the mutex, since the task may have finished after the test above.
        if (state->done) return boost::system::error_code{};
        // The payload carries nothing, but `park` dereferences it when told to wait.
        parked.emplace();
        return std::nullopt;
      },
      boost::asio::as_tuple(boost::asio::use_awaitable));
  // Set when the joining task itself was cancelled; the joined task runs on.
  if (error) throw boost::system::system_error(error);
}

bool TaskHandle::finished() const {
  std::lock_guard lock(state_->mutex);
  return state_->done;
}

}  // namespace quillmark::runtime
