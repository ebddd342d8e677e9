// The chart's history: keeping one column per beat, what 30 minutes of it take in memory, and the text a full
// redraw asks for. Run from a release build.

#include <malloc.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <future>
#include <limits>
#include <string>
#include <thread>
#include <vector>

#include <benchmark/benchmark.h>

#include "app/chart/chart_column.hpp"
#include "app/chart/reply_budget.hpp"
#include "app/commands/dispatcher.hpp"
#include "app/chart/chart_history.hpp"
#include "app/connection/depth_publisher.hpp"
#include "app/state.hpp"
#include "src/runtime/runtime.hpp"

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

// The peak resident size since the last reset_peak(), from /proc/self/status.
double peak_mib() {
  std::ifstream status("/proc/self/status");
  for (std::string line; std::getline(status, line);) {
    if (line.rfind("VmHWM:", 0) == 0) return std::stod(line.substr(6)) / 1024.0;
  }
  return 0.0;
}

void reset_peak() { std::ofstream("/proc/self/clear_refs") << "5"; }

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

// 100 un-reduced get_chart_history calls at once, through the dispatcher on the application's two runtime threads,
// on a full 30-minute history of 50 levels a side: the burst the window met. Every reply is held until the burst
// has been answered, as a main thread busy handing megabytes to the page holds them. Argument 1: the reply budget
// (the program's); 0: no bound (as before the budget). Counters: the replies answered and refused, the peak
// resident size the burst added, and what stays resident once the replies are gone.
void BM_HistoryBurst(benchmark::State& bench) {
  const bool bounded = bench.range(0) != 0;
  auto state = app::make_app_state({}, 15, 10, false);
  fill_book(*state, 50);
  for (int beat = 0; beat < static_cast<int>(app::ChartHistory::default_capacity); ++beat) {
    add_prints(*state, beat);
    (void)app::record_chart_column(*state, 1'765'950'000'000 + 100 * beat);
  }
  if (!bounded) state->chart_replies = std::make_shared<app::ReplyBudget>(std::numeric_limits<std::size_t>::max());
  runtime::Runtime runtime(2);
  const app::AppContext ctx{nullptr, state};
  constexpr int calls = 100;

  double added_peak = 0;
  double after = 0;
  std::size_t answered = 0;
  std::size_t reply_bytes = 0;
  for (auto _ : bench) {
    ::malloc_trim(0);
    const double before = resident_mib();
    reset_peak();
    std::vector<std::promise<app::CommandOutcome>> replies(calls);
    for (auto& reply : replies) {
      app::dispatch_command(runtime.executor(), ctx, "get_chart_history", nlohmann::json::object(),
                            [&reply](app::CommandOutcome outcome) { reply.set_value(std::move(outcome)); });
    }
    std::vector<app::CommandOutcome> held;
    for (auto& reply : replies) held.push_back(reply.get_future().get());
    added_peak = peak_mib() - before;
    answered = 0;
    for (const auto& outcome : held) {
      if (!outcome) continue;
      ++answered;
      reply_bytes = outcome->text.size();
    }
    bench.PauseTiming();
    held.clear();
    // The budget gives memory back from a runtime thread once the last large reply has gone.
    while (state->chart_replies->in_flight() != 0) std::this_thread::yield();
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    after = resident_mib() - before;
    bench.ResumeTiming();
  }
  bench.counters["answered"] = static_cast<double>(answered);
  bench.counters["refused"] = static_cast<double>(calls - answered);
  bench.counters["reply_MiB"] = static_cast<double>(reply_bytes) / (1024.0 * 1024.0);
  bench.counters["peak_added_MiB"] = added_peak;
  bench.counters["kept_after_MiB"] = after;
}
BENCHMARK(BM_HistoryBurst)->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

}  // namespace
