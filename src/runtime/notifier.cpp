/*
 * Wakes waiting coroutines, keeping at most one notification for later. A notify goes to the first
 * parked waiter or, without one, sets a flag that the next wait consumes, so three notifies with
 * nobody waiting satisfy one wait. The deadline timer calls the same notify, so a return does not
 * tell which happened.
 */
#include "src/runtime/notifier.hpp"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/associated_executor.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/system_executor.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/system/system_error.hpp>

namespace quillmark::runtime {
namespace detail {

void Waiter::complete(boost::system::error_code error) && {
  // Posting keeps the handler from running inside the caller's own stack.
  boost::asio::post(executor, [handler = std::move(handler), error]() mutable { std::move(handler)(error); });
}

}  // namespace detail

namespace {

void throw_if_cancelled(const boost::system::error_code& error) {
  if (error) throw boost::system::system_error(error);
}

}  // namespace

void Notifier::notify() {
  std::unique_lock lock(mutex);
  if (waiting.empty()) {
    notified_ = true;
    return;
  }
  auto entry = std::move(waiting.front());
  waiting.pop_front();
  lock.unlock();
  std::move(entry.waiter).complete({});
}

boost::asio::awaitable<void> Notifier::wait() {
  {
    std::lock_guard lock(mutex);
    if (std::exchange(notified_, false)) co_return;
  }
  auto self = shared_from_this();
  const auto [error] = co_await detail::park<std::monostate>(
      self,
      [&](std::optional<std::monostate>& parked) -> std::optional<boost::system::error_code> {
        // A notify since the first check found no waiter and set the flag, so it is consumed here
        // instead of parking.
        if (std::exchange(self->notified_, false)) return boost::system::error_code{};
        parked.emplace();
        return std::nullopt;
      },
      boost::asio::as_tuple(boost::asio::use_awaitable));
  throw_if_cancelled(error);
}

Waker::Waker(const boost::asio::any_io_executor& executor)
    : notifier_(std::make_shared<Notifier>()), timer_(executor) {}

boost::asio::awaitable<void> Waker::wait(std::optional<std::chrono::steady_clock::time_point> deadline) {
  if (deadline && deadline != armed_) {
    // A new deadline already past returns at once and leaves a stored notification for the next
    // wait.
    if (std::chrono::steady_clock::now() >= *deadline) co_return;
    // Re-arming cancels the wait for the old deadline, whose handler then does nothing.
    timer_.expires_at(*deadline);
    timer_.async_wait([notifier = notifier_](const boost::system::error_code& error) {
      if (!error) notifier->notify();
    });
    armed_ = deadline;
  }
  co_await notifier_->wait();
}

}  // namespace quillmark::runtime
