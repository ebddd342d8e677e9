// One publish of the depth task: aggregate both sides of the book, record the statistics, build the
// "depth-update" JSON. Run from a release build.

#include <benchmark/benchmark.h>

#include "app/depth_publisher.hpp"
#include "app/state.hpp"

namespace {

using namespace quillmark;

// A book of `rows` rows per side spread over about two thirds as many price levels and five venues.
void fill_book(app::AppState& state, int rows) {
  static const char* venues[] = {"ARCA", "NSDQ", "EDGX", "BATS", "IEX"};
  auto book = state.book.lock();
  for (int i = 0; i < rows; ++i) {
    const double step = (i * 2 / 3) * 0.01;
    book->apply_update(DepthUpdate{venues[i % 5], 10.00 - step, 100 + i * 7, i, Side::Bid, DepthOperation::Insert});
    book->apply_update(DepthUpdate{venues[(i + 2) % 5], 10.01 + step, 120 + i * 5, i, Side::Ask, DepthOperation::Insert});
  }
}

void BM_PublishDepthUpdate(benchmark::State& bench) {
  const int rows = static_cast<int>(bench.range(0));
  const auto depth = static_cast<std::uint64_t>(bench.range(1));
  auto state = app::make_app_state({}, depth, 10, false);
  state->settings.lock()->display.grouping = bench.range(2);
  fill_book(*state, rows);
  state->total_volume.set(1'234'567.0);
  state->vwap.set(10.0042);

  std::size_t bytes = 0;
  for (auto _ : bench) {
    auto text = app::depth_update_json(app::build_depth_update(*state)).json;
    bytes = text.size();
    benchmark::DoNotOptimize(text);
  }
  bench.counters["payload_bytes"] = static_cast<double>(bytes);
}
// rows a side, depth, grouping in ticks; 150 rows a side make 100 levels.
BENCHMARK(BM_PublishDepthUpdate)
    ->Args({100, 50, 1})
    ->Args({20, 10, 1})
    ->Args({150, 100, 1})
    ->Args({150, 100, 25})
    ->Unit(benchmark::kMicrosecond);

}  // namespace
