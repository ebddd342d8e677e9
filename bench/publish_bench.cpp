// One publish of the depth task: aggregate both sides of the book, record the statistics, build the
// "depth-update" JSON; and what 20 alerts add to each beat and each print. Run from a release build.

#include <atomic>

#include <benchmark/benchmark.h>

#include "app/alerts/alert_monitor.hpp"
#include "app/connection/depth_publisher.hpp"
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
    book->apply_update(
        DepthUpdate{venues[(i + 2) % 5], 10.01 + step, 120 + i * 5, i, Side::Ask, DepthOperation::Insert});
  }
}

// Order flow as a busy book has it in a 5 s window: a venue stacking or pulling at one level in three, prints at
// the eight best levels of each side (the best one beyond what showed), and the session's prints at 20 prices
// around the touch, or (`whole_day`) at every price of the book, as a long session's profile covers it; every
// column shown.
void fill_order_flow(app::AppState& state, bool whole_day = false) {
  {
    auto settings = state.settings.lock();
    settings->order_flow.traded = true;
    settings->order_flow.flow = true;
    settings->order_flow.session = true;
  }
  const auto book = state.book.get();
  auto flow = state.attribution.lock();
  for (const auto* side : {&book.bids(), &book.asks()}) {
    const Side s = side == &book.bids() ? Side::Bid : Side::Ask;
    for (const auto& [position, row] : *side) {
      const app::orderflow::RowState shown{row.exchange, grouping_key(row.price), row.size};
      flow->on_row({s, std::nullopt, shown, true});
      if (position % 3 == 0) {
        flow->on_row({s, shown, app::orderflow::RowState{row.exchange, shown.price, row.size + 300}});
      }
      if (position < 8) flow->on_print(0, shown.price, position == 0 ? row.size * 2 : row.size / 2, row.exchange);
    }
  }
  for (int i = 0; i < 20; ++i) flow->on_print(0, grouping_key(9.95 + 0.01 * i), 300, "FINRA");
  if (whole_day) {  // the day's earlier volume, as the journal restores it: the profile only, not the window
    std::unordered_map<app::orderflow::Price, app::orderflow::SessionFigures> earlier;
    for (int i = -100; i <= 100; ++i) earlier[grouping_key(10.00 + 0.01 * i)] = {400, 300, 100};
    flow->carry_session(earlier);
  }
  flow->settle(0);
  flow->settle(1000);
}

void BM_PublishDepthUpdate(benchmark::State& bench) {
  const int rows = static_cast<int>(bench.range(0));
  const auto depth = static_cast<std::uint64_t>(bench.range(1));
  auto state = app::make_app_state({}, depth, 10, false);
  state->settings.lock()->display.grouping = bench.range(2);
  fill_book(*state, rows);
  if (bench.range(3) != 0) fill_order_flow(*state, bench.range(3) == 2);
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
// rows a side, depth, grouping in ticks, order-flow columns (0 none, 1 all, 2 all with a whole day's session
// profile); 150 rows a side make 100 levels.
BENCHMARK(BM_PublishDepthUpdate)
    ->Args({100, 50, 1, 0})
    ->Args({20, 10, 1, 0})
    ->Args({150, 100, 1, 0})
    ->Args({150, 100, 1, 1})
    ->Args({150, 100, 1, 2})
    ->Args({150, 100, 25, 0})
    ->Args({150, 100, 25, 1})
    ->Unit(benchmark::kMicrosecond);

// The publish's two halves apart: building the payload under the locks (0) and writing its text (1), at 2x100
// levels with the order-flow columns hidden or shown.
void BM_PublishHalves(benchmark::State& bench) {
  const bool text_half = bench.range(0) != 0;
  auto state = app::make_app_state({}, 100, 10, false);
  fill_book(*state, 150);
  if (bench.range(1) != 0) fill_order_flow(*state);
  state->total_volume.set(1'234'567.0);
  state->vwap.set(10.0042);
  const auto payload = app::build_depth_update(*state);
  for (auto _ : bench) {
    if (text_half) {
      benchmark::DoNotOptimize(app::depth_update_json(payload).json);
    } else {
      benchmark::DoNotOptimize(app::build_depth_update(*state));
    }
  }
}
// half (0 build, 1 text), order-flow columns (0 none, 1 all)
BENCHMARK(BM_PublishHalves)->Args({0, 0})->Args({0, 1})->Args({1, 0})->Args({1, 1})->Unit(benchmark::kMicrosecond);

// The shell, reduced to counting what the back end sends it.
class CountingHandle final : public app::AppHandle {
 public:
  void emit(std::string_view, std::string) override { ++events; }
  void set_title(std::string) override {}
  Result<> set_always_on_top(bool) override { return {}; }
  Result<> close_window() override { return {}; }
  void notify_alert(app::AlertNotice) override { ++notices; }
  std::atomic<std::uint64_t> events{0};
  std::atomic<std::uint64_t> notices{0};
};

// 20 alerts of every kind on a symbol trading near $10: price levels a cent apart across the prices the prints
// wander over, LULD distances, large prints by the tape's rule and by size, the feed.
std::vector<app::Alert> twenty_alerts() {
  std::vector<app::Alert> alerts;
  for (int i = 0; i < 12; ++i) {
    app::Alert alert;
    alert.kind = app::AlertKind::price;
    alert.price = 9.94 + 0.01 * i;
    alert.direction = i % 3 == 0   ? app::PriceDirection::up
                      : i % 3 == 1 ? app::PriceDirection::down
                                   : app::PriceDirection::either;
    alerts.push_back(alert);
  }
  for (int i = 0; i < 3; ++i) {
    app::Alert alert;
    alert.kind = app::AlertKind::luld;
    alert.distance_percent = 1.0 + i;
    alerts.push_back(alert);
  }
  for (int i = 0; i < 3; ++i) {
    app::Alert alert;
    alert.kind = app::AlertKind::large_print;
    if (i != 0) alert.min_size = 5000 * i;
    alerts.push_back(alert);
  }
  for (int i = 0; i < 2; ++i) {
    app::Alert alert;
    alert.kind = app::AlertKind::feed;
    alert.after_seconds = 15 * (i + 1);
    alerts.push_back(alert);
  }
  for (std::size_t i = 0; i < alerts.size(); ++i) alerts[i].id = i + 1;
  return alerts;
}

struct AlertBench {
  std::shared_ptr<CountingHandle> handle = std::make_shared<CountingHandle>();
  std::shared_ptr<app::AppState> state = app::make_app_state({}, 10, 10, false);
  std::shared_ptr<app::AlertMonitor> monitor;

  explicit AlertBench(std::size_t alerts) {
    auto all = twenty_alerts();
    all.resize(alerts);
    state->settings.lock()->alerts.by_symbol["BENCH"] = all;
    state->luld_band.set(
        nlohmann::ordered_json{{"symbol", "BENCH"}, {"limit_up", 11.00}, {"limit_down", 9.00}, {"indicator", nullptr}});
    monitor = std::make_shared<app::AlertMonitor>(app::AppContext{handle, state}, "BENCH");
  }
};

// One print through the alerts: a walk over 9.90–10.10 a cent at a time, crossing a level every few prints (the
// cooldown then holds most firings back).
void BM_AlertsPerPrint(benchmark::State& bench) {
  AlertBench setup(static_cast<std::size_t>(bench.range(0)));
  std::int64_t price = 99'000;
  std::int64_t step = 100;
  for (auto _ : bench) {
    setup.monitor->on_print(price, 100, false);
    price += step;
    if (price >= 101'000 || price <= 99'000) step = -step;
  }
  bench.counters["notices"] = static_cast<double>(setup.handle->notices.load());
}
BENCHMARK(BM_AlertsPerPrint)->Arg(0)->Arg(20)->Unit(benchmark::kNanosecond);

// One beat through the alerts: the band read from the state, the best prices, the time rules.
void BM_AlertsPerBeat(benchmark::State& bench) {
  AlertBench setup(static_cast<std::size_t>(bench.range(0)));
  std::int64_t time_ms = 1'765'950'000'000;
  for (auto _ : bench) {
    setup.monitor->on_beat(99'900, 100'100, time_ms);
    time_ms += 100;
  }
}
BENCHMARK(BM_AlertsPerBeat)->Arg(0)->Arg(20)->Unit(benchmark::kNanosecond);

}  // namespace
