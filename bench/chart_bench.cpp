// The chart's history: keeping one column per beat, what 30 minutes of it take in memory, and the text a full
// redraw asks for. Run from a release build.

#include <fstream>
#include <unistd.h>

#include <benchmark/benchmark.h>

#include "app/chart/chart_column.hpp"
#include "app/chart/chart_history.hpp"
#include "app/connection/depth_publisher.hpp"
#include "app/state.hpp"

namespace {

using namespace quillmark;

// A book of `levels` price levels per side, two venues each.
void fill_book(app::AppState& state, int levels) {
  auto book = state.book.lock();
  for (int i = 0; i < 2 * levels; ++i) {
    const double step = (i / 2) * 0.01;
    book->apply_update(
        DepthUpdate{i % 2 ? "ARCA" : "NSDQ", 10.00 - step, 100 + i * 7, i, Side::Bid, DepthOperation::Insert});
    book->apply_update(
        DepthUpdate{i % 2 ? "EDGX" : "BATS", 10.01 + step, 120 + i * 5, i, Side::Ask, DepthOperation::Insert});
  }
}

// Two prints per beat: 20 a second.
void add_prints(app::AppState& state, int beat) {
  auto prints = state.chart_prints.lock();
  prints->push_back({100100 + beat % 3, 100, 1, false});
  prints->push_back({100000, 300 + beat % 7, -1, beat % 50 == 0});
}

double resident_mib() {
  std::ifstream statm("/proc/self/statm");
  long pages = 0;
  long resident = 0;
  statm >> pages >> resident;
  return static_cast<double>(resident) * static_cast<double>(sysconf(_SC_PAGESIZE)) / (1024.0 * 1024.0);
}

// One beat's column of a book of 100 levels a side: the publisher's added work per beat.
void BM_RecordChartColumn(benchmark::State& bench) {
  auto state = app::make_app_state({}, 15, 10, false);
  fill_book(*state, 100);
  int beat = 0;
  for (auto _ : bench) {
    add_prints(*state, beat++);
    benchmark::DoNotOptimize(app::record_chart_column(*state, beat));
  }
}
BENCHMARK(BM_RecordChartColumn)->Unit(benchmark::kMicrosecond);

// 30 minutes of beats at 50 levels a side and 20 prints a second: the memory they add, and the history's text
// whole and reduced to a canvas's width.
void BM_ThirtyMinutesOfHistory(benchmark::State& bench) {
  const auto reduce_to = static_cast<std::size_t>(bench.range(0));
  auto state = app::make_app_state({}, 15, 10, false);
  fill_book(*state, 50);
  const double before = resident_mib();
  for (int beat = 0; beat < static_cast<int>(app::ChartHistory::default_capacity); ++beat) {
    add_prints(*state, beat);
    (void)app::record_chart_column(*state, 1'765'950'000'000 + 100 * beat);
  }
  const double added = resident_mib() - before;

  std::size_t bytes = 0;
  for (auto _ : bench) {
    const auto columns = state->chart.lock()->since(std::nullopt);
    const auto text = app::chart_history_json(100, state->chart.lock()->newest_column().get(),
                                              reduce_to == 0 ? columns : app::reduce_columns(columns, reduce_to));
    bytes = text.size();
    benchmark::DoNotOptimize(text);
  }
  bench.counters["added_rss_MiB"] = added;
  bench.counters["reply_MiB"] = static_cast<double>(bytes) / (1024.0 * 1024.0);
}
// 0: the whole history unreduced.
BENCHMARK(BM_ThirtyMinutesOfHistory)->Arg(0)->Arg(1200)->Arg(600)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace
