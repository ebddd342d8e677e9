/*
 * Passes ownership of a mutex between coroutines without blocking a thread while they wait.
 * Locking succeeds at once when the flag is clear; otherwise the caller parks in a FIFO, and
 * unlocking wakes the first in line. The inner std::mutex is held only for short steps on the flag
 * and that queue.
 */
#include "src/runtime/async_mutex.hpp"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/system/system_error.hpp>

namespace quillmark::runtime {
namespace detail {

void AsyncMutexState::unlock() {
  std::unique_lock lock(mutex);
  if (waiting.empty()) {
    locked = false;
    return;
  }
  // Hand the mutex straight to the first waiter: it stays locked.
  auto entry = std::move(waiting.front());
  waiting.pop_front();
  lock.unlock();
  std::move(entry.waiter).complete({});
}

}  // namespace detail

AsyncLock& AsyncLock::operator=(AsyncLock&& other) noexcept {
  if (this != &other) {
    release();
    state_ = std::exchange(other.state_, nullptr);
  }
  return *this;
}

void AsyncLock::release() {
  // Emptying state_ first makes a second release, or one on a moved-from lock, do nothing.
  if (auto state = std::exchange(state_, nullptr)) state->unlock();
}

AsyncMutex::AsyncMutex() : state_(std::make_shared<detail::AsyncMutexState>()) {}

boost::asio::awaitable<AsyncLock> AsyncMutex::lock() {
  auto state = state_;
  {
    std::lock_guard lock(state->mutex);
    if (!state->locked) {
      state->locked = true;
      co_return AsyncLock(std::move(state));
    }
  }
  const auto [error] = co_await detail::park<std::monostate>(
      state,
      [&](std::optional<std::monostate>& parked) -> std::optional<boost::system::error_code> {
        // Checked again because the holder may have unlocked since the first check; parking then
        // could leave nobody to wake this waiter.
        if (!state->locked) {
          state->locked = true;
          return boost::system::error_code{};
        }
        parked.emplace();
        return std::nullopt;
      },
      boost::asio::as_tuple(boost::asio::use_awaitable));
  if (error) throw boost::system::system_error(error);
  co_return AsyncLock(std::move(state));
}

bool AsyncMutex::locked() const {
  std::lock_guard lock(state_->mutex);
  return state_->locked;
}

}  // namespace quillmark::runtime
