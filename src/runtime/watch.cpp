/*
 * Shares one bool between a sender and its receivers through a version counter. Sending stores the
 * value, raises the version and signals the registered notifiers; a receiver compares the version
 * with the last one it saw, so a wake-up is only a hint to poll again. The state holds notifiers
 * weakly, and their receivers or tasks own them.
 */
#include "src/runtime/watch.hpp"

#include <algorithm>

namespace quillmark::runtime {
namespace detail {

// Expects `lock` held and returns with it released. The strong references in `live` keep the
// notifiers alive while they are signalled outside the mutex; expired entries are dropped on the
// way.
void WatchState::wake_all(std::unique_lock<std::mutex>& lock) {
  std::vector<std::shared_ptr<Notifier>> live;
  std::erase_if(watchers, [&](const std::weak_ptr<Notifier>& watcher) {
    auto notifier = watcher.lock();
    if (!notifier) return true;
    live.push_back(std::move(notifier));
    return false;
  });
  lock.unlock();
  for (const auto& notifier : live) notifier->notify();
}

}  // namespace detail

std::pair<WatchSender, WatchReceiver> make_watch(bool initial) {
  auto state = std::make_shared<detail::WatchState>();
  state->value = initial;
  WatchSender sender(state);
  // Version and `seen` both start at 0, so the initial value is not reported as a change; the
  // first send makes it 1.
  WatchReceiver receiver(state, 0);
  return {std::move(sender), std::move(receiver)};
}

WatchSender& WatchSender::operator=(WatchSender&& other) noexcept {
  if (this != &other) {
    close();
    state_ = std::move(other.state_);
  }
  return *this;
}

WatchSender::~WatchSender() { close(); }

void WatchSender::close() {
  if (!state_) return;
  std::unique_lock lock(state_->mutex);
  state_->sender_alive.store(false, std::memory_order_release);
  state_->wake_all(lock);
  // wake_all has released the mutex, so dropping what may be the last reference is allowed here.
  state_.reset();
}

void WatchSender::send(bool value) const {
  std::unique_lock lock(state_->mutex);
  state_->value = value;
  state_->version.fetch_add(1, std::memory_order_release);
  state_->wake_all(lock);
}

WatchReceiver WatchSender::subscribe() const {
  std::uint64_t version = 0;
  {
    std::lock_guard lock(state_->mutex);
    version = state_->version.load();
  }
  // The constructor locks the mutex itself, hence the inner scope above. A send in between is
  // still noticed: with 4 read and 5 now current, the first poll finds a change.
  return WatchReceiver(state_, version);
}

WatchReceiver::WatchReceiver(std::shared_ptr<detail::WatchState> state, std::uint64_t seen)
    : state_(std::move(state)), seen_(seen) {
  set_notifier(std::make_shared<Notifier>());
}

WatchReceiver::~WatchReceiver() {
  if (!state_ || !notifier_) return;
  std::lock_guard lock(state_->mutex);
  std::erase_if(state_->watchers, [&](const std::weak_ptr<Notifier>& watcher) {
    auto notifier = watcher.lock();
    return !notifier || notifier == notifier_;
  });
}

WatchReceiver WatchReceiver::clone() const { return WatchReceiver(state_, seen_); }

void WatchReceiver::set_notifier(std::shared_ptr<Notifier> notifier) {
  std::lock_guard lock(state_->mutex);
  if (notifier_) {
    std::erase_if(state_->watchers, [&](const std::weak_ptr<Notifier>& watcher) {
      auto existing = watcher.lock();
      return !existing || existing == notifier_;
    });
  }
  notifier_ = std::move(notifier);
  state_->watchers.push_back(notifier_);
}

WatchPoll WatchReceiver::poll() {
  // Acquire pairs with the release of send() and close(), so the new value is visible once seen.
  const auto version = state_->version.load(std::memory_order_acquire);
  if (version != seen_) {
    // Jumps to the latest version: two sends since the last poll, say 3 to 5, count as one change.
    seen_ = version;
    return WatchPoll::changed;
  }
  return state_->sender_alive.load(std::memory_order_acquire) ? WatchPoll::unchanged : WatchPoll::closed;
}

bool WatchReceiver::value() const {
  std::lock_guard lock(state_->mutex);
  return state_->value;
}

boost::asio::awaitable<bool> WatchReceiver::changed() {
  for (;;) {
    switch (poll()) {
      case WatchPoll::changed: co_return true;
      case WatchPoll::closed: co_return false;
      case WatchPoll::unchanged: break;
    }
    // A notification may be left over or meant for another source, so the loop polls again after
    // each wait.
    co_await notifier_->wait();
  }
}

}  // namespace quillmark::runtime
