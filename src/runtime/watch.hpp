#pragma once
// A single-value watch cell of bool: one sender sets the value, each receiver learns that it changed.
// Used as the stop signal of background tasks.

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <utility>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "src/runtime/notifier.hpp"

namespace quillmark::runtime {

namespace detail {
struct WatchState {
  std::mutex mutex;
  bool value = false;
  // Written under `mutex`; also read without it, so that looking for a change costs no lock.
  std::atomic<std::uint64_t> version{0};
  std::atomic<bool> sender_alive{true};
  std::vector<std::weak_ptr<Notifier>> watchers;

  void wake_all(std::unique_lock<std::mutex>& lock);
};
}  // namespace detail

/// What a receiver finds when it looks at the cell.
enum class WatchPoll {
  unchanged,  ///< nothing new since this receiver last looked
  changed,    ///< a value was sent since this receiver last looked (now marked seen)
  closed,     ///< nothing new, and the sender is gone
};

class WatchReceiver;

/// The sending end of a watch cell. Move-only; dropping it closes the cell for every receiver.
class WatchSender {
 public:
  WatchSender(WatchSender&&) noexcept = default;
  WatchSender& operator=(WatchSender&& other) noexcept;
  ~WatchSender();

  /// Stores `value` and marks it changed for every receiver, even when it equals the old value. Any thread.
  void send(bool value) const;

  /// A new receiver that has seen the current value. Any thread.
  [[nodiscard]] WatchReceiver subscribe() const;

 private:
  friend std::pair<WatchSender, WatchReceiver> make_watch(bool initial);
  explicit WatchSender(std::shared_ptr<detail::WatchState> state) : state_(std::move(state)) {}
  void close();

  std::shared_ptr<detail::WatchState> state_;
};

/// A receiving end of a watch cell, owned by one task. Move-only; `clone()` makes another.
class WatchReceiver {
 public:
  WatchReceiver(WatchReceiver&&) noexcept = default;
  WatchReceiver& operator=(WatchReceiver&&) noexcept = default;
  ~WatchReceiver();

  /// Another receiver of the same cell that has seen what this one has seen.
  [[nodiscard]] WatchReceiver clone() const;

  /// Makes changes and the sender's end wake `notifier` instead of this receiver's own one.
  void set_notifier(std::shared_ptr<Notifier> notifier);

  /// Looks for a change without waiting; a change is reported once.
  [[nodiscard]] WatchPoll poll();

  /// The current value.
  [[nodiscard]] bool value() const;

  /// Waits for the next change: true when a value was sent, false when the sender is gone. Throws
  /// operation_aborted when the task is cancelled.
  boost::asio::awaitable<bool> changed();

 private:
  friend class WatchSender;
  friend std::pair<WatchSender, WatchReceiver> make_watch(bool initial);
  WatchReceiver(std::shared_ptr<detail::WatchState> state, std::uint64_t seen);

  std::shared_ptr<detail::WatchState> state_;
  std::shared_ptr<Notifier> notifier_;
  std::uint64_t seen_ = 0;
};

/// A new watch cell holding `initial`, with its sender and a first receiver.
std::pair<WatchSender, WatchReceiver> make_watch(bool initial = false);

}  // namespace quillmark::runtime
