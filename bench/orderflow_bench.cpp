// The order flow's cost: what it adds to each depth record the depth task applies and to each print the trades
// task forwards, and what a whole 6.5-hour session of the simulated market leaves it holding. Run from a release
// build.

#include <sys/resource.h>

#include <cstdio>
#include <variant>
#include <vector>

#include <benchmark/benchmark.h>

#include "app/orderflow/attribution.hpp"
#include "app/orderflow/volume_delta.hpp"
#include "src/book.hpp"
#include "tools/relay-sim/feed.hpp"

namespace {

using namespace quillmark;
using app::orderflow::Attribution;
using app::orderflow::RowChange;
using app::orderflow::RowState;

// A stream of records as the simulated relay sends them at 1,000 a second, 20 marketable orders a second.
struct Recorded {
  std::vector<DepthUpdate> depth;
  std::vector<TradeUpdate> trades;
};

Recorded record_feed(std::size_t depth_records) {
  relay_sim::L2Settings settings;
  settings.rate = 1000;
  settings.trade_rate = 20;
  relay_sim::L2Feed feed("ABAT", 1, settings);
  Recorded out;
  while (out.depth.size() < depth_records) {
    auto event = feed.next();
    if (auto* snapshot = std::get_if<relay_sim::SnapshotEvent>(&event.event)) {
      for (auto& row : snapshot->bids) out.depth.push_back(row);
      for (auto& row : snapshot->asks) out.depth.push_back(row);
    } else if (auto* depth = std::get_if<DepthUpdate>(&event.event)) {
      out.depth.push_back(*depth);
    } else if (auto* trade = std::get_if<TradeUpdate>(&event.event)) {
      out.trades.push_back(*trade);
    }
  }
  return out;
}

std::optional<RowState> row_at(const BookSide& rows, std::int32_t position) {
  const auto row = rows.find(position);
  if (row == rows.end()) return std::nullopt;
  return RowState{row->second.exchange, grouping_key(row->second.price), row->second.size};
}

// One depth record as the depth task applies it: to the book alone (0), or (1) with what the order flow adds:
// the row before and after, the change kept, handed to the attribution, and a beat's settling every 100 records
// (1,000 records a second, ten beats).
void BM_DepthRecord(benchmark::State& bench) {
  const bool with_flow = bench.range(0) != 0;
  const Recorded feed = record_feed(200'000);
  L2Book book("ABAT");
  Attribution flow;
  std::vector<RowChange> changes;
  std::size_t i = 0;
  std::int64_t now = 0;
  for (auto _ : bench) {
    DepthUpdate update = feed.depth[i];
    if (++i == feed.depth.size()) i = 0;
    if (!with_flow) {
      book.apply_update(std::move(update));
      continue;
    }
    const Side side = update.side;
    const std::int32_t position = update.position;
    const BookSide& rows = side == Side::Bid ? book.bids() : book.asks();
    auto before = row_at(rows, position);
    book.apply_update(std::move(update));
    auto after = row_at(rows, position);
    if (before || after) changes.push_back({side, std::move(before), std::move(after), false});
    if (changes.size() == 100) {
      for (const auto& change : changes) flow.on_row(change);
      changes.clear();
      flow.settle(now += 100);
    }
  }
  benchmark::DoNotOptimize(flow.events_held());
}
BENCHMARK(BM_DepthRecord)->Arg(0)->Arg(1)->Unit(benchmark::kNanosecond);

// One print as the trades task steps the order flow: sided against the attribution's book, matched, and counted
// for the volume delta; the book is the simulator's, kept by the records between prints.
void BM_Print(benchmark::State& bench) {
  const Recorded feed = record_feed(20'000);
  Attribution flow;
  app::orderflow::VolumeDelta delta;
  L2Book book("ABAT");
  for (const auto& update : feed.depth) {
    const BookSide& rows = update.side == Side::Bid ? book.bids() : book.asks();
    auto before = row_at(rows, update.position);
    book.apply_update(update);
    flow.on_row({update.side, std::move(before), row_at(rows, update.position), false});
  }
  flow.settle(0);
  std::size_t i = 0;
  std::int64_t now = 0;
  for (auto _ : bench) {
    const TradeUpdate& trade = feed.trades[i];
    if (++i == feed.trades.size()) i = 0;
    const auto price = grouping_key(trade.price);
    const auto side = flow.on_print(now += 50, price, trade.size, trade.exchange);
    benchmark::DoNotOptimize(delta.on_print(now, price, trade.size, side));
    if (i % 2 == 0) flow.settle(now);  // 20 prints a second, ten beats
  }
}
BENCHMARK(BM_Print)->Unit(benchmark::kNanosecond);

long max_rss_kib() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return usage.ru_maxrss;
}

// A whole 6.5-hour session of the simulated market at 1,000 depth records and 20 marketable orders a second,
// through the attribution as the tasks step it (beats every 100 ms of feed time): what it holds at the end.
void BM_SessionMemory(benchmark::State& bench) {
  for (auto _ : bench) {
    relay_sim::L2Settings settings;
    settings.rate = 1000;
    settings.trade_rate = 20;
    relay_sim::L2Feed feed("ABAT", 1, settings);
    L2Book book("ABAT");
    Attribution flow;
    const long rss_before = max_rss_kib();
    std::size_t most_bytes = 0;
    std::size_t most_events = 0;
    std::int64_t next_beat = 0;
    std::uint64_t records = 0;
    std::uint64_t prints = 0;
    const double session_seconds = 6.5 * 3600.0;
    for (;;) {
      auto event = feed.next();
      if (event.at >= session_seconds) break;
      const auto now = static_cast<std::int64_t>(event.at * 1000.0);
      while (now >= next_beat) {
        flow.settle(next_beat);
        (void)flow.take_beat_flow();
        next_beat += 100;
        if (next_beat % 60'000 == 0) {
          most_bytes = std::max(most_bytes, flow.approximate_bytes());
          most_events = std::max(most_events, flow.events_held());
        }
      }
      const auto apply = [&](const DepthUpdate& update) {
        const BookSide& rows = update.side == Side::Bid ? book.bids() : book.asks();
        auto before = row_at(rows, update.position);
        book.apply_update(update);
        flow.on_row({update.side, std::move(before), row_at(rows, update.position), update.restated});
        ++records;
      };
      if (auto* snapshot = std::get_if<relay_sim::SnapshotEvent>(&event.event)) {
        for (auto row : snapshot->bids) apply((row.restated = true, row));
        for (auto row : snapshot->asks) apply((row.restated = true, row));
      } else if (auto* depth = std::get_if<DepthUpdate>(&event.event)) {
        apply(*depth);
      } else if (auto* trade = std::get_if<TradeUpdate>(&event.event)) {
        (void)flow.on_print(now, grouping_key(trade->price), trade->size, trade->exchange);
        ++prints;
      }
    }
    bench.counters["records"] = static_cast<double>(records);
    bench.counters["prints"] = static_cast<double>(prints);
    bench.counters["session_prices"] = static_cast<double>(flow.session_profile().size());
    bench.counters["end_bytes"] = static_cast<double>(flow.approximate_bytes());
    bench.counters["most_bytes"] = static_cast<double>(most_bytes);
    bench.counters["most_events"] = static_cast<double>(most_events);
    bench.counters["rss_growth_kib"] = static_cast<double>(max_rss_kib() - rss_before);
  }
}
BENCHMARK(BM_SessionMemory)->Iterations(1)->Unit(benchmark::kSecond);

}  // namespace
