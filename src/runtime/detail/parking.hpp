#pragma once
// Parking of waiters for the runtime's primitives: a waiter is a type-erased completion handler kept in a
// FIFO under the primitive's mutex, completed later on its own executor, and removed again if its
// operation is cancelled. Pending waits of these primitives can therefore be cancelled at any time
// without losing or corrupting anything (unlike Asio 1.26's channels).

#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>
#include <variant>

#include <boost/asio/any_completion_handler.hpp>
#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/associated_executor.hpp>
#include <boost/asio/async_result.hpp>
#include <boost/asio/cancellation_type.hpp>
#include <boost/asio/system_executor.hpp>
#include <boost/system/error_code.hpp>

namespace quillmark::runtime::detail {

/// A parked waiter: its type-erased completion and the executor it must complete on.
struct Waiter {
  boost::asio::any_completion_handler<void(boost::system::error_code)> handler;
  boost::asio::any_io_executor executor;

  /// Completes the waiter with `error` on its executor; never runs it inline. Any thread.
  void complete(boost::system::error_code error) &&;
};

/// Wraps a concrete completion handler as a Waiter.
template <class ConcreteHandler>
Waiter make_waiter(ConcreteHandler handler) {
  auto executor = boost::asio::get_associated_executor(handler, boost::asio::system_executor());
  return Waiter{std::move(handler), boost::asio::any_io_executor(std::move(executor))};
}

/// The waiters of one primitive; `Payload` travels with each waiter (a queue sender's record).
template <class Payload>
struct Parking {
  struct Entry {
    std::uint64_t id;
    Waiter waiter;
    Payload payload;
  };

  std::mutex mutex;
  std::deque<Entry> waiting;
  std::uint64_t next_id = 0;

  /// Takes the waiter `id` out, if still parked. Caller holds `mutex`.
  std::optional<Entry> take(std::uint64_t id) {
    for (auto it = waiting.begin(); it != waiting.end(); ++it) {
      if (it->id == id) {
        Entry entry = std::move(*it);
        waiting.erase(it);
        return entry;
      }
    }
    return std::nullopt;
  }
};

/// Cancellation handler installed for one parked waiter: unparks it and completes it with operation_aborted.
template <class Owner>
struct CancelWaiter {
  std::shared_ptr<Owner> owner;
  std::uint64_t id;

  void operator()(boost::asio::cancellation_type_t type) {
    using boost::asio::cancellation_type;
    if ((type & (cancellation_type::terminal | cancellation_type::partial | cancellation_type::total)) ==
        cancellation_type::none) {
      return;
    }
    std::unique_lock lock(owner->mutex);
    auto entry = owner->take(id);
    lock.unlock();
    if (entry) std::move(entry->waiter).complete(boost::asio::error::operation_aborted);
  }
};

/// Starts a wait on `owner` (a Parking<Payload>). Under the owner's mutex `decide(payload)` either returns
/// an error code to complete with at once, or fills `payload` (a std::optional<Payload>&) and returns
/// nullopt to park until someone completes the waiter.
template <class Payload, class Owner, class Decide, class Token>
auto park(std::shared_ptr<Owner> owner, Decide decide, Token&& token) {
  return boost::asio::async_initiate<Token, void(boost::system::error_code)>(
      [](auto handler, std::shared_ptr<Owner> owner, Decide decide) {
        // Type-erase first: the erased handler installs its own cancellation hook on the handler's slot,
        // and ours goes on the slot it offers in turn.
        auto waiter = make_waiter(std::move(handler));
        std::unique_lock lock(owner->mutex);
        std::optional<Payload> payload;
        if (auto now = decide(payload)) {
          lock.unlock();
          std::move(waiter).complete(*now);
          return;
        }
        const auto id = owner->next_id++;
        auto slot = waiter.handler.get_cancellation_slot();
        if (slot.is_connected()) slot.template emplace<CancelWaiter<Owner>>(CancelWaiter<Owner>{owner, id});
        owner->waiting.push_back({id, std::move(waiter), std::move(*payload)});
      },
      token, std::move(owner), std::move(decide));
}

}  // namespace quillmark::runtime::detail
