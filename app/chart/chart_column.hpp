#pragma once
// Building the chart's column of each beat: the book as it is, the best prices, VWAP and band, and the prints
// gathered since the column before.

#include <cstddef>
#include <cstdint>
#include <vector>

#include "app/chart/chart_history.hpp"
#include "app/state.hpp"

namespace quillmark::app {

/// Distinct prints a chart column keeps; a hostile feed's flood of distinct prices beyond it goes on the tape only.
inline constexpr std::size_t chart_prints_per_beat = 1000;

/// Adds one print to those waiting for the next chart column: folded into the one before when it has the same
/// price and tick, and past `chart_prints_per_beat` distinct prints into one of the same price and tick or not
/// at all.
void add_chart_print(std::vector<ChartPrint>& pending, const ChartPrint& print);

/// A chart column just kept, and whether it repeats the one before it (see `repeats`).
struct RecordedColumn {
  ChartColumnPtr column;
  bool repeating = false;
};

/// Keeps one chart column of the state as it is now (both sides up to `ChartHistory::levels_per_side` levels,
/// best prices, VWAP, band, and the prints since the last column, which it takes), with the beat's order `flow` and
/// the volume delta at its end, at `time_ms`; returns it. Any thread.
RecordedColumn record_chart_column(AppState& state, std::int64_t time_ms, std::vector<orderflow::BeatFlow> flow = {},
                                   std::int64_t cvd = 0, bool cvd_reset = false);

}  // namespace quillmark::app
