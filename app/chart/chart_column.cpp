#include "app/chart/chart_column.hpp"

#include <algorithm>
#include <optional>
#include <utility>

#include "app/chart/chart_beats.hpp"
#include "src/price_grouping.hpp"

namespace quillmark::app {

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

namespace {

// The band of a "luld-update" payload in price units; none when it holds no band.
std::optional<ChartBand> band_of(const nlohmann::ordered_json& payload) {
  if (!payload.is_object()) return std::nullopt;
  const auto up = payload.find("limit_up");
  const auto down = payload.find("limit_down");
  if (up == payload.end() || down == payload.end() || !up->is_number() || !down->is_number()) return std::nullopt;
  return ChartBand{grouping_key(up->get<double>()), grouping_key(down->get<double>())};
}

}  // namespace

RecordedColumn record_chart_column(AppState& state, std::int64_t time_ms, std::vector<orderflow::BeatFlow> flow,
                                   std::int64_t cvd, bool cvd_reset) {
  ChartColumn column;
  column.time_ms = time_ms;
  column.flow = std::move(flow);
  column.cvd = cvd;
  column.cvd_reset = cvd_reset;
  {
    auto book = state.book.lock();
    column.bids = sizes_by_price(book->bids(), ChartHistory::levels_per_side, true);
    column.asks = sizes_by_price(book->asks(), ChartHistory::levels_per_side, false);
  }
  if (!column.bids.empty()) column.best_bid = column.bids.front().price;
  if (!column.asks.empty()) column.best_ask = column.asks.front().price;
  if (const double vwap = state.vwap.get(); vwap > 0.0) column.vwap = grouping_key(vwap);
  column.band = band_of(*state.luld_band.lock());
  column.prints = state.chart_prints.take();
  auto chart = state.chart.lock();
  column.gap_ms = chart->take_gap(time_ms);
  const auto before = chart->newest_column();
  const bool repeating = before != nullptr && repeats(*before, column);
  return {chart->add(std::move(column)), repeating};
}

}  // namespace quillmark::app
