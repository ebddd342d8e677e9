#pragma once
// A bounded multi-producer, single-consumer FIFO of owned records. A send waits while the queue is full
// (back-pressure, nothing is dropped) and fails only when the receiver is gone.

#include <algorithm>
#include <cassert>
#include <cstddef>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>
#include <vector>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/error.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/system/system_error.hpp>

#include "src/runtime/detail/parking.hpp"
#include "src/runtime/notifier.hpp"

namespace quillmark::runtime {

namespace detail {
template <class T>
struct QueueState : Parking<T> {
  explicit QueueState(std::size_t capacity) : capacity(capacity), receiver_notifier(std::make_shared<Notifier>()) {}

  std::size_t capacity;
  std::size_t wake_level = 1;  // the receiver is woken when this many records are queued
  std::deque<T> items;         // never more than `capacity`; waiting senders hold the overflow
  std::size_t senders = 0;
  bool receiver_alive = true;
  std::shared_ptr<Notifier> receiver_notifier;
};
}  // namespace detail

/// What `Receiver::try_receive` found.
enum class ReceiveStatus {
  item,    ///< a record was taken
  empty,   ///< nothing queued now; senders remain
  closed,  ///< nothing queued and every sender is gone
};

template <class T>
class Receiver;

/// A sending end. Copyable; the queue closes for the receiver when the last copy is dropped.
template <class T>
class Sender {
 public:
  Sender(const Sender& other) : state_(other.state_) { attach(); }
  Sender(Sender&& other) noexcept : state_(std::exchange(other.state_, nullptr)) {}
  Sender& operator=(Sender other) noexcept {
    std::swap(state_, other.state_);
    return *this;
  }
  ~Sender() { detach(); }

  /// Queues `record`, waiting for room while the queue is full. Returns true once it is queued, false when
  /// the receiver is gone (the record is discarded). Senders that wait are served in arrival order.
  /// Throws operation_aborted when the sending task is cancelled while waiting (the record is discarded).
  boost::asio::awaitable<bool> send(T record) {
    auto state = state_;
    {
      // Room now: no asynchronous round trip.
      std::unique_lock lock(state->mutex);
      if (!state->receiver_alive) co_return false;
      if (state->waiting.empty() && state->items.size() < state->capacity) {
        state->items.push_back(std::move(record));
        auto notifier = state->items.size() == state->wake_level ? state->receiver_notifier : nullptr;
        lock.unlock();
        if (notifier) notifier->notify();
        co_return true;
      }
    }
    const auto [error] = co_await detail::park<T>(
        state,
        [&](std::optional<T>& parked) -> std::optional<boost::system::error_code> {
          if (!state->receiver_alive) return boost::asio::error::broken_pipe;
          if (state->waiting.empty() && state->items.size() < state->capacity) {
            state->items.push_back(std::move(record));
            if (state->items.size() == state->wake_level) state->receiver_notifier->notify();
            return boost::system::error_code{};
          }
          parked.emplace(std::move(record));
          return std::nullopt;
        },
        boost::asio::as_tuple(boost::asio::use_awaitable));
    if (error == boost::asio::error::operation_aborted) throw boost::system::system_error(error);
    co_return !error;
  }

  /// What `try_send` did.
  enum class TrySend {
    sent,    ///< the record is queued
    full,    ///< no room now (or senders are waiting): the record is still the caller's
    closed,  ///< the receiver is gone: the record is still the caller's, and every send will fail
  };

  /// Queues `record` when there is room now, without suspending; otherwise leaves it with the caller, who
  /// goes on with `send` to wait. Any thread.
  TrySend try_send(T& record) {
    std::unique_lock lock(state_->mutex);
    if (!state_->receiver_alive) return TrySend::closed;
    if (!state_->waiting.empty() || state_->items.size() >= state_->capacity) return TrySend::full;
    state_->items.push_back(std::move(record));
    auto notifier = state_->items.size() == state_->wake_level ? state_->receiver_notifier : nullptr;
    lock.unlock();
    if (notifier) notifier->notify();
    return TrySend::sent;
  }

  /// Whether the receiver has been dropped. Any thread.
  [[nodiscard]] bool receiver_gone() const {
    std::lock_guard lock(state_->mutex);
    return !state_->receiver_alive;
  }

 private:
  template <class U>
  friend std::pair<Sender<U>, Receiver<U>> make_queue(std::size_t capacity);
  explicit Sender(std::shared_ptr<detail::QueueState<T>> state) : state_(std::move(state)) { attach(); }

  void attach() {
    std::lock_guard lock(state_->mutex);
    ++state_->senders;
  }
  void detach() {
    if (!state_) return;
    std::unique_lock lock(state_->mutex);
    if (--state_->senders == 0) {
      auto notifier = state_->receiver_notifier;
      lock.unlock();
      notifier->notify();
    }
  }

  std::shared_ptr<detail::QueueState<T>> state_;
};

/// The receiving end, owned by one task. Move-only; dropping it discards what is queued and fails every
/// waiting and later send.
template <class T>
class Receiver {
 public:
  Receiver(Receiver&& other) noexcept : state_(std::exchange(other.state_, nullptr)) {}
  Receiver& operator=(Receiver&& other) noexcept {
    Receiver old(std::move(*this));
    state_ = std::exchange(other.state_, nullptr);
    return *this;
  }
  ~Receiver() { close(); }

  /// Takes the oldest record into `out` without waiting.
  ReceiveStatus try_receive(T& out) {
    std::unique_lock lock(state_->mutex);
    if (state_->items.empty()) return state_->senders == 0 ? ReceiveStatus::closed : ReceiveStatus::empty;
    out = std::move(state_->items.front());
    state_->items.pop_front();
    // Room again: the first waiting sender's record moves in and that sender goes on.
    if (!state_->waiting.empty()) {
      auto entry = std::move(state_->waiting.front());
      state_->waiting.pop_front();
      state_->items.push_back(std::move(entry.payload));
      lock.unlock();
      std::move(entry.waiter).complete({});
    }
    return ReceiveStatus::item;
  }

  /// Takes every queued record into `out` (which must be empty) in one step, and lets waiting senders fill
  /// the room that leaves. Under load this wakes a waiting sender once per batch instead of once per record.
  ReceiveStatus try_receive_all(std::deque<T>& out) {
    assert(out.empty());
    std::unique_lock lock(state_->mutex);
    if (state_->items.empty()) return state_->senders == 0 ? ReceiveStatus::closed : ReceiveStatus::empty;
    out.swap(state_->items);
    std::vector<detail::Waiter> woken;
    while (!state_->waiting.empty() && state_->items.size() < state_->capacity) {
      auto& entry = state_->waiting.front();
      state_->items.push_back(std::move(entry.payload));
      woken.push_back(std::move(entry.waiter));
      state_->waiting.pop_front();
    }
    lock.unlock();
    for (auto& waiter : woken) std::move(waiter).complete({});
    return ReceiveStatus::item;
  }

  /// Waits for the next record; nullopt when the queue is closed. Throws operation_aborted when the task
  /// is cancelled (nothing is taken then).
  boost::asio::awaitable<std::optional<T>> receive() {
    for (;;) {
      T record{};
      switch (try_receive(record)) {
        case ReceiveStatus::item: co_return std::optional<T>(std::move(record));
        case ReceiveStatus::closed: co_return std::nullopt;
        case ReceiveStatus::empty: break;
      }
      co_await notifier()->wait();
    }
  }

  /// Makes new records and the queue's closing wake `notifier` (the owning task's shared wake-up).
  void set_notifier(std::shared_ptr<Notifier> notifier) {
    {
      std::lock_guard lock(state_->mutex);
      state_->receiver_notifier = notifier;
    }
    notifier->notify();  // the caller polls before its first wait anyway; this keeps that wait honest
  }

  /// Makes senders wake the receiver only once `level` records are queued (1 by default: at every record
  /// that finds the queue empty; brought into 1..capacity). A receiver that looks at the queue on a beat of
  /// its own sleeps through a trickle of records this way, and still wakes well before the queue is full.
  /// The queue's closing always wakes it.
  void set_wake_level(std::size_t level) {
    std::lock_guard lock(state_->mutex);
    state_->wake_level = std::clamp<std::size_t>(level, 1, state_->capacity);
  }

  /// Number of queued records (a snapshot). Any thread.
  [[nodiscard]] std::size_t size() const {
    std::lock_guard lock(state_->mutex);
    return state_->items.size();
  }

 private:
  template <class U>
  friend std::pair<Sender<U>, Receiver<U>> make_queue(std::size_t capacity);
  explicit Receiver(std::shared_ptr<detail::QueueState<T>> state) : state_(std::move(state)) {}

  std::shared_ptr<Notifier> notifier() const {
    std::lock_guard lock(state_->mutex);
    return state_->receiver_notifier;
  }

  void close() {
    if (!state_) return;
    std::deque<T> dropped;
    std::deque<typename detail::Parking<T>::Entry> refused;
    {
      std::lock_guard lock(state_->mutex);
      state_->receiver_alive = false;
      dropped.swap(state_->items);
      refused.swap(state_->waiting);
    }
    for (auto& entry : refused) std::move(entry.waiter).complete(boost::asio::error::broken_pipe);
    state_.reset();
  }

  std::shared_ptr<detail::QueueState<T>> state_;
};

/// A new queue holding at most `capacity` records (at least 1).
template <class T>
std::pair<Sender<T>, Receiver<T>> make_queue(std::size_t capacity) {
  assert(capacity > 0);
  auto state = std::make_shared<detail::QueueState<T>>(capacity);
  return {Sender<T>(state), Receiver<T>(state)};
}

}  // namespace quillmark::runtime
