#include "app/depth_publisher.hpp"

#include <chrono>
#include <utility>

#include <boost/asio/this_coro.hpp>

#include "app/connection.hpp"
#include "app/events.hpp"
#include "src/log.hpp"
#include "src/runtime/notifier.hpp"

namespace quillmark::app {
namespace {

using Clock = std::chrono::steady_clock;

nlohmann::ordered_json optional_number(const std::optional<double>& value) {
  return value ? nlohmann::ordered_json(*value) : nlohmann::ordered_json(nullptr);
}

// The next point of the beat's grid strictly after `now`; missed points are skipped, not replayed.
Clock::time_point next_beat(Clock::time_point due, Clock::time_point now, Clock::duration period) {
  return due + period * ((now - due) / period + 1);
}

}  // namespace

void to_json(nlohmann::ordered_json& out, const DepthUpdatePayload& payload) {
  out = nlohmann::ordered_json::object();
  out["bids"] = payload.bids;
  out["asks"] = payload.asks;
  out["spread"] = optional_number(payload.spread);
  out["best_bid"] = optional_number(payload.best_bid);
  out["best_ask"] = optional_number(payload.best_ask);
  out["update_count"] = payload.update_count;
  out["pressure"] = payload.metrics.pressure;
  out["pressure_z"] = optional_number(payload.metrics.pressure_z);
  out["cumulative_delta"] = payload.metrics.cumulative_delta;
  out["upticks"] = payload.metrics.upticks;
  out["downticks"] = payload.metrics.downticks;
  out["total_volume"] = payload.total_volume;
  out["vwap"] = payload.vwap;
}

DepthUpdatePayload build_depth_update(AppState& state) {
  DepthUpdatePayload payload;
  const auto depth = static_cast<std::size_t>(state.depth.get());
  {
    // One hold of the book: levels, best prices and count belong to the same picture.
    auto book = state.book.lock();
    payload.bids = aggregate(book->bids(), depth, true);
    payload.asks = aggregate(book->asks(), depth, false);
    payload.best_bid = book->best_bid();
    payload.best_ask = book->best_ask();
    payload.update_count = book->update_count();
  }
  if (payload.best_bid && payload.best_ask) payload.spread = *payload.best_ask - *payload.best_bid;
  {
    auto metrics = state.metrics.lock();
    payload.metrics = metrics->record_publish(payload.bids, payload.asks, payload.best_bid);
  }
  payload.total_volume = state.total_volume.get();
  payload.vwap = state.vwap.get();
  return payload;
}

boost::asio::awaitable<void> ws_depth_background(std::shared_ptr<AppHandle> handle, std::shared_ptr<AppState> state,
                                                 runtime::Receiver<DepthUpdate> depth_rx,
                                                 runtime::WatchReceiver stop_rx) {
  const auto logger = log::module("quillmark_gui::depth_publisher");
  // One wake-up for all three sources; each pass looks at them in priority order.
  runtime::Waker waker(co_await boost::asio::this_coro::executor);
  depth_rx.set_notifier(waker.notifier());
  stop_rx.set_notifier(waker.notifier());
  const Clock::duration period = state->timings.beat;
  auto beat_due = Clock::now();  // the first beat is due at once
  bool pending_publish = false;

  for (;;) {
    // 1. The stop signal (a vanished sender counts as a stop).
    const auto stop = stop_rx.poll();
    if ((stop == runtime::WatchPoll::changed && stop_rx.value()) || stop == runtime::WatchPoll::closed) {
      logger->info("WS depth background task shutting down");
      co_return;
    }

    // 2. The depth queue: apply a record, or notice that the relay client has gone.
    DepthUpdate update;
    const auto received = depth_rx.try_receive(update);
    if (received == runtime::ReceiveStatus::item) {
      state->book.lock()->apply_update(std::move(update));
      pending_publish = true;
      continue;
    }
    if (received == runtime::ReceiveStatus::closed) {
      logger->info("WS depth stream ended");
      state->connected.set(false);
      const auto symbol = state->symbol.get();
      const auto rows = state->ibkr_rows.get();
      emit_event(*handle, "connection-status", connection_status_payload(false, symbol, rows));
      co_return;
    }

    // 3. The beat, only when nothing above was waiting.
    const auto now = Clock::now();
    if (now >= beat_due) {
      beat_due = next_beat(beat_due, now, period);
      const bool depth_changed = state->depth_changed.exchange(false);
      if (depth_changed || pending_publish) {
        emit_event(*handle, "depth-update", build_depth_update(*state));
        pending_publish = false;
      }
      continue;
    }

    co_await waker.wait(beat_due);
  }
}

}  // namespace quillmark::app
