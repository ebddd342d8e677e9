// Costs of the book's hot paths: one depth update, one side's aggregation, one publish's statistics.

#include <benchmark/benchmark.h>

#include <array>
#include <cstdint>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "src/book.hpp"
#include "src/metrics.hpp"

namespace quillmark {
namespace {

constexpr std::array<const char*, 8> kVenues = {"ARCA", "NSDQ", "EDGX", "BATS", "IEX", "MEMX", "NYSE", "DRCTEDGE"};

// One side of `rows` rows, two venues quoting each cent, best price first by position.
BookSide make_side(std::int64_t rows) {
  BookSide side;
  for (std::int32_t i = 0; i < rows; ++i) {
    side.emplace(
        i, BookEntry{kVenues[static_cast<std::size_t>(i) % kVenues.size()], 100.0 - 0.01 * (i / 2), 100 * (1 + i % 7)});
  }
  return side;
}

// A replayable stream of changes to a book of 50 rows per side: mostly updates, some deletes and re-inserts.
std::vector<DepthUpdate> make_updates() {
  std::mt19937 random(42);
  std::vector<DepthUpdate> updates;
  for (int i = 0; i < 4096; ++i) {
    const auto position = static_cast<std::int32_t>(random() % 50);
    const auto roll = random() % 10;
    updates.push_back(DepthUpdate{
        kVenues[random() % kVenues.size()], 100.0 + 0.01 * position,
        static_cast<std::int64_t>(100 * (1 + random() % 9)), position, random() % 2 ? Side::Bid : Side::Ask,
        roll == 0 ? DepthOperation::Delete : (roll == 1 ? DepthOperation::Insert : DepthOperation::Update)});
  }
  return updates;
}

void BM_apply_update(benchmark::State& state) {
  const std::vector<DepthUpdate> updates = make_updates();
  L2Book book("ABAT");
  for (const DepthUpdate& update : updates) book.apply_update(update);
  std::size_t next = 0;
  for (auto _ : state) {
    DepthUpdate update = updates[next];  // the record as the queue hands it over
    book.apply_update(std::move(update));
    next = (next + 1) % updates.size();
  }
  benchmark::DoNotOptimize(book.update_count());
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_apply_update);

// Worst case for the publisher: every level kept (depth = rows).
void BM_aggregate(benchmark::State& state) {
  const BookSide side = make_side(state.range(0));
  for (auto _ : state) {
    std::vector<AggregatedLevel> levels = aggregate(side, side.size(), true);
    benchmark::DoNotOptimize(levels.data());
  }
  state.SetComplexityN(state.range(0));
}
BENCHMARK(BM_aggregate)->Arg(10)->Arg(100)->Arg(1000)->Complexity(benchmark::oNLogN);

// What the publisher does at a display depth of 20 on a deep side.
void BM_aggregate_depth20(benchmark::State& state) {
  const BookSide side = make_side(state.range(0));
  for (auto _ : state) {
    std::vector<AggregatedLevel> levels = aggregate(side, 20, true);
    benchmark::DoNotOptimize(levels.data());
  }
}
BENCHMARK(BM_aggregate_depth20)->Arg(100)->Arg(1000);

void BM_record_publish(benchmark::State& state) {
  const std::vector<AggregatedLevel> bids = aggregate(make_side(40), 20, true);
  const std::vector<AggregatedLevel> asks = aggregate(make_side(40), 20, false);
  MetricsTracker tracker;
  std::size_t tick = 0;
  for (auto _ : state) {
    const double best_bid = 100.0 + 0.01 * static_cast<double>(tick++ % 3);
    PublishMetrics metrics = tracker.record_publish(bids, asks, best_bid);
    benchmark::DoNotOptimize(metrics);
  }
}
BENCHMARK(BM_record_publish);

}  // namespace
}  // namespace quillmark
