#include "app/connection/forwarding.hpp"

#include <algorithm>
#include <deque>

#include <boost/asio/this_coro.hpp>

#include "app/chart/chart_column.hpp"
#include "app/events.hpp"
#include "src/runtime/notifier.hpp"

namespace quillmark::app {
namespace {

// The loop shared by the three tasks: the queue's records in order, until the queue closes, `on_record`
// returns false, or the task is cancelled (at its wait).
template <class T, class OnRecord>
boost::asio::awaitable<void> drain(runtime::Receiver<T>& queue, OnRecord on_record) {
  runtime::Waker waker(co_await boost::asio::this_coro::executor);
  queue.set_notifier(waker.notifier());
  std::deque<T> batch;  // taken from the queue, not yet handled
  for (;;) {
    if (!batch.empty()) {
      T record = std::move(batch.front());
      batch.pop_front();
      if (!on_record(std::move(record))) co_return;
      continue;
    }
    switch (queue.try_receive_all(batch)) {
      case runtime::ReceiveStatus::item: continue;
      case runtime::ReceiveStatus::closed: co_return;
      case runtime::ReceiveStatus::empty: break;
    }
    co_await waker.wait();
  }
}

}  // namespace

nlohmann::ordered_json trade_update_payload(const TradeUpdate& trade) {
  return nlohmann::ordered_json{
      {"time", trade.time}, {"price", trade.price}, {"size", trade.size}, {"exchange", trade.exchange}};
}

boost::asio::awaitable<void> ws_trades_background(std::shared_ptr<AppHandle> handle, std::shared_ptr<AppState> state,
                                                  runtime::Receiver<TradeUpdate> trades_rx,
                                                  std::shared_ptr<AlertMonitor> alerts, TapeStart start) {
  LargePrintWindow window;
  std::optional<double> last_price;  // of the print before, for the chart's tick direction (the tape's rule)
  // The day's earlier prints: judged as they were, the last of them back on the tape before any live one.
  for (std::size_t i = 0; i < start.prints.size(); ++i) {
    const auto& trade = start.prints[i];
    const bool shown = i + start.shown >= start.prints.size();
    if (shown) emit_event(*handle, "trade-update", trade_update_payload(trade));
    std::optional<std::int64_t> fixed_size;
    if (state) fixed_size = state->settings.lock()->display.large_print_size;
    const LargePrintVerdict verdict = window.add(trade.size, fixed_size);
    if (shown) emit_event(*handle, "large-print", large_print_payload(verdict));
    last_price = trade.price;
  }
  co_await drain(trades_rx, [&](TradeUpdate trade) {
    emit_event(*handle, "trade-update", trade_update_payload(trade));
    std::optional<std::int64_t> fixed_size;
    if (state) fixed_size = state->settings.lock()->display.large_print_size;
    const LargePrintVerdict verdict = window.add(trade.size, fixed_size);
    emit_event(*handle, "large-print", large_print_payload(verdict));
    if (state) {
      // The print's side against the quotes in force now, for the order flow at its price and the volume delta.
      const auto price = grouping_key(trade.price);
      const auto side =
          state->attribution.lock()->on_print(state->clock.steady_ms(), price, trade.size, trade.exchange);
      (void)state->volume_delta.lock()->on_print(state->clock.unix_ms(), price, trade.size, side);
      const std::int8_t tick = !last_price || trade.price == *last_price ? 0 : trade.price > *last_price ? 1 : -1;
      add_chart_print(*state->chart_prints.lock(), {grouping_key(trade.price), trade.size, tick, verdict.large});
    }
    last_price = trade.price;
    if (alerts) alerts->on_print(grouping_key(trade.price), trade.size, verdict.large);
    return true;
  });
}

boost::asio::awaitable<void> ws_rtvolume_background(std::shared_ptr<AppState> state,
                                                    runtime::Receiver<RtVolumeUpdate> volume_rx) {
  co_await drain(volume_rx, [&](RtVolumeUpdate volume) {
    // Only positive figures replace the stored ones (NaN compares false).
    if (volume.total_volume > 0.0) state->total_volume.set(volume.total_volume);
    if (volume.vwap > 0.0) state->vwap.set(volume.vwap);
    return true;
  });
}

boost::asio::awaitable<void> ws_info_background(std::shared_ptr<AppHandle> handle, std::shared_ptr<AppState> state,
                                                runtime::Receiver<std::optional<CompanyInfo>> info_rx) {
  co_await drain(info_rx, [&](std::optional<CompanyInfo> info) {
    if (!info) return false;
    // Stored before the event, so a get_state after it finds this description or a newer one.
    state->company_info.set(*info);
    emit_event(*handle, "company-info", nlohmann::ordered_json(*info));
    return true;
  });
}

}  // namespace quillmark::app
