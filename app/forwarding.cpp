#include "app/forwarding.hpp"

#include <algorithm>
#include <deque>

#include <boost/asio/this_coro.hpp>

#include "app/events.hpp"
#include "app/orderflow/clock.hpp"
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

void add_chart_print(std::vector<ChartPrint>& pending, const ChartPrint& print) {
  // A flood at one price (the common case) folds into the print before it.
  if (!pending.empty() && pending.back().price == print.price && pending.back().tick == print.tick) {
    pending.back().size = saturating_add(pending.back().size, print.size);
    pending.back().large = pending.back().large || print.large;
    return;
  }
  if (pending.size() < chart_prints_per_beat) {
    pending.push_back(print);
    return;
  }
  // Past the bound, a print joins one of the same price and tick, or is left off the chart (never the tape).
  const auto same = std::find_if(pending.begin(), pending.end(), [&](const ChartPrint& kept) {
    return kept.price == print.price && kept.tick == print.tick;
  });
  if (same != pending.end()) {
    same->size = saturating_add(same->size, print.size);
    same->large = same->large || print.large;
  }
}

nlohmann::ordered_json trade_update_payload(const TradeUpdate& trade) {
  return nlohmann::ordered_json{
      {"time", trade.time}, {"price", trade.price}, {"size", trade.size}, {"exchange", trade.exchange}};
}

LargePrintVerdict LargePrintWindow::add(std::int64_t size, std::optional<std::int64_t> fixed_size) {
  // Judge this print against the sizes before it, by the rule in force.
  LargePrintVerdict verdict;
  verdict.prints = arrival_.size();
  if (fixed_size) {
    verdict.basis = LargePrintBasis::fixed;
    verdict.threshold = fixed_size;
  } else if (auto percentile = p95()) {
    verdict.basis = LargePrintBasis::p95;
    verdict.threshold = percentile;
  }
  verdict.large = verdict.threshold && size >= *verdict.threshold;

  // Then keep the newest `capacity` sizes, in arrival order and sorted.
  if (arrival_.size() == capacity) {
    const std::int64_t oldest = arrival_.front();
    arrival_.pop_front();
    sorted_.erase(std::lower_bound(sorted_.begin(), sorted_.end(), oldest));
  }
  arrival_.push_back(size);
  sorted_.insert(std::upper_bound(sorted_.begin(), sorted_.end(), size), size);
  return verdict;
}

std::optional<std::int64_t> LargePrintWindow::p95() const {
  const std::size_t n = sorted_.size();
  if (n < min_prints) return std::nullopt;
  const std::size_t rank = (95 * n + 99) / 100;  // ceil(0.95 n), in whole numbers
  return sorted_[rank - 1];
}

nlohmann::ordered_json large_print_payload(const LargePrintVerdict& verdict) {
  const char* basis = verdict.basis == LargePrintBasis::fixed ? "fixed"
                      : verdict.basis == LargePrintBasis::p95 ? "p95"
                                                              : "learning";
  return nlohmann::ordered_json{
      {"large", verdict.large},
      {"threshold", verdict.threshold ? nlohmann::ordered_json(*verdict.threshold) : nlohmann::ordered_json(nullptr)},
      {"basis", basis},
      {"prints", verdict.prints}};
}

boost::asio::awaitable<void> ws_trades_background(std::shared_ptr<AppHandle> handle, std::shared_ptr<AppState> state,
                                                  runtime::Receiver<TradeUpdate> trades_rx,
                                                  std::shared_ptr<AlertMonitor> alerts) {
  LargePrintWindow window;
  std::optional<double> last_price;  // of the print before, for the chart's tick direction (the tape's rule)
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
          state->attribution.lock()->on_print(orderflow::steady_now_ms(), price, trade.size, trade.exchange);
      (void)state->volume_delta.lock()->on_print(orderflow::unix_now_ms(), price, trade.size, side);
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
