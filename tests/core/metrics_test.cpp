#include "src/metrics.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <optional>
#include <vector>

namespace quillmark {
namespace {

// Published levels with the given totals; only the totals matter to the tracker.
std::vector<AggregatedLevel> levels(std::vector<std::int64_t> totals) {
  // Price and venue are the same for each level, so only the totals differ.
  std::vector<AggregatedLevel> out;
  for (const std::int64_t total : totals) out.push_back(AggregatedLevel{10.0, total, {{"ARCA", total}}});
  return out;
}

// The best bid is passed apart from the bid levels and is absent by default, so tests about
// pressure and delta cause no ticks.
PublishMetrics publish(MetricsTracker& tracker, std::vector<std::int64_t> bids, std::vector<std::int64_t> asks,
                       std::optional<double> best_bid = std::nullopt) {
  return tracker.record_publish(levels(std::move(bids)), levels(std::move(asks)), best_bid);
}

TEST(MetricsTracker, NewTrackerIsEmpty) {
  const MetricsTracker tracker;
  EXPECT_TRUE(tracker.pressure_history().empty());
  EXPECT_TRUE(tracker.tick_history().empty());
  EXPECT_EQ(tracker.last_best_bid(), std::nullopt);
  EXPECT_EQ(tracker.cumulative_delta(), 0.0);
}

// Pressure is bid total / ask total; a publish adds (bid - ask) / (bid + ask) to the delta. First
// step: 300 / 100 = 3 and 200 / 400 = 0.5.
TEST(MetricsTracker, WorkedExample) {
  const struct {
    std::vector<std::int64_t> bids;
    std::vector<std::int64_t> asks;
    double pressure;
    // Empty for the first four steps. At the fifth, the pressures 3, 1, 1/3, 1, 3 have mean 1.6667
    // and population deviation 1.1155, so z = 1.3333 / 1.1155 = 1.1952. The newest pressure is
    // part of its own sample.
    std::optional<double> z;
    // The running sum, not the step's share: step three adds -0.5 to 0.5 and gives 0.
    double delta;
  } steps[] = {
      {{200, 100}, {100}, 3.0, std::nullopt, 0.5},
      {{200}, {150, 50}, 1.0, std::nullopt, 0.5},
      {{100}, {300}, 1.0 / 3.0, std::nullopt, 0.0},
      {{100}, {100}, 1.0, std::nullopt, 0.0},
      {{300}, {100}, 3.0, 1.1952, 0.5},
  };
  MetricsTracker tracker;
  int index = 0;
  for (const auto& step : steps) {
    SCOPED_TRACE(testing::Message() << "publish " << ++index);
    const PublishMetrics m = publish(tracker, step.bids, step.asks);
    EXPECT_NEAR(m.pressure, step.pressure, 1e-12);
    ASSERT_EQ(m.pressure_z.has_value(), step.z.has_value());
    if (step.z) {
      // The expected value has four decimals, hence the wider tolerance.
      EXPECT_NEAR(*m.pressure_z, *step.z, 5e-5);
    }
    EXPECT_NEAR(m.cumulative_delta, step.delta, 1e-12);
    EXPECT_EQ(tracker.cumulative_delta(), m.cumulative_delta);
  }
  EXPECT_EQ(tracker.pressure_history().size(), 5u);
}

TEST(MetricsTracker, PressureAndDeltaOfOddSides) {
  const struct {
    const char* name;
    std::vector<std::int64_t> bids;
    std::vector<std::int64_t> asks;
    double pressure;
    double delta;
  } cases[] = {
      {"empty asks with bids present", {300}, {}, 1.0, 1.0},   {"both sides empty", {}, {}, 1.0, 0.0},
      {"empty bids with asks present", {}, {400}, 0.0, -1.0},  {"non-positive ask total", {100}, {-50, 50}, 1.0, 1.0},
      {"negative bid total", {-100}, {300}, -1.0 / 3.0, -2.0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    MetricsTracker tracker;
    const PublishMetrics m = publish(tracker, c.bids, c.asks);
    EXPECT_DOUBLE_EQ(m.pressure, c.pressure);
    EXPECT_DOUBLE_EQ(m.cumulative_delta, c.delta);
    EXPECT_EQ(tracker.pressure_history().size(), 1u);
    EXPECT_EQ(m.pressure_z, std::nullopt);
  }
}

// Both sums exceed int64. The results fit totals held at kMax: without that limit the pressure
// would be near 2.
TEST(MetricsTracker, ExtremeTotalsStayFinite) {
  constexpr auto kMax = std::numeric_limits<std::int64_t>::max();
  MetricsTracker tracker;
  const PublishMetrics m = publish(tracker, {kMax, kMax}, {kMax, 1});
  EXPECT_DOUBLE_EQ(m.pressure, 1.0);
  EXPECT_DOUBLE_EQ(m.cumulative_delta, 0.0);
}

// Equal pressures have a deviation of 0, which can't be divided by; the score is then 0, not
// empty.
TEST(MetricsTracker, ZScoreNeedsFiveSamplesAndIsZeroWhenFlat) {
  MetricsTracker tracker;
  for (int i = 1; i <= 20; ++i) {
    const PublishMetrics m = publish(tracker, {200}, {100});
    if (i < 5) {
      EXPECT_EQ(m.pressure_z, std::nullopt) << "publish " << i;
    } else {
      ASSERT_TRUE(m.pressure_z.has_value()) << "publish " << i;
      EXPECT_EQ(*m.pressure_z, 0.0) << "publish " << i;
    }
  }
}

TEST(MetricsTracker, HistoryKeepsTheLastTwentyPressures) {
  MetricsTracker tracker;
  for (int i = 0; i < 5; ++i) publish(tracker, {900}, {100});
  // Twenty flat publishes push the 9.0s out of the window: the deviation is 0 again.
  PublishMetrics m;
  for (int i = 0; i < 20; ++i) {
    m = publish(tracker, {100}, {100});
    // Up to 19 flat publishes leave at least one 9.0 among the last twenty, so the score isn't 0
    // yet.
    if (i < 19) {
      EXPECT_NE(m.pressure_z, std::optional<double>(0.0)) << "flat publish " << i;
    }
  }
  EXPECT_EQ(m.pressure_z, std::optional<double>(0.0));
  EXPECT_EQ(tracker.pressure_history().size(), 20u);
  for (const double p : tracker.pressure_history()) EXPECT_EQ(p, 1.0);
}

// A move counts when it leaves the dead band: 10.000005 to 10.00002 is 0.000015 and counts, while
// 0.000005 doesn't. An absent bid keeps the old one for the next comparison.
TEST(MetricsTracker, TicksFollowTheBestBid) {
  const struct {
    const char* name;
    std::vector<std::optional<double>> best_bids;
    std::uint32_t upticks;
    std::uint32_t downticks;
    std::optional<double> last;
  } cases[] = {
      {"no best bid ever", {std::nullopt, std::nullopt}, 0, 0, std::nullopt},
      {"first best bid is no move", {10.0}, 0, 0, 10.0},
      {"within the dead band", {10.0, 10.000005}, 0, 0, 10.000005},
      {"compared with the last best bid, not the last move", {10.0, 10.000005, 10.00002}, 1, 0, 10.00002},
      {"dead band downwards", {10.0, 9.999995}, 0, 0, 9.999995},
      {"absent publish changes nothing", {10.00, 10.01, std::nullopt, 10.02}, 2, 0, 10.02},
      {"rises and falls", {10.0, 10.01, 10.0, 9.99, 10.0}, 2, 2, 10.0},
      {"equal best bid is no move", {10.0, 10.0, 10.0}, 0, 0, 10.0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    MetricsTracker tracker;
    PublishMetrics m;
    for (const std::optional<double> best : c.best_bids) m = publish(tracker, {100}, {100}, best);
    EXPECT_EQ(m.upticks, c.upticks);
    EXPECT_EQ(m.downticks, c.downticks);
    EXPECT_EQ(tracker.last_best_bid(), c.last);
  }
}

TEST(MetricsTracker, TickWindowKeepsTheLastTwentyMoves) {
  MetricsTracker tracker;
  PublishMetrics m;
  // 31 publishes make 30 rises, as the first has nothing to compare with; twenty are kept.
  for (int i = 0; i <= 30; ++i) m = publish(tracker, {100}, {100}, 10.0 + 0.01 * i);
  EXPECT_EQ(m.upticks, 20u);
  EXPECT_EQ(m.downticks, 0u);

  // Five falls push out the five oldest rises.
  for (int i = 1; i <= 5; ++i) m = publish(tracker, {100}, {100}, 10.30 - 0.01 * i);
  EXPECT_EQ(m.upticks, 15u);
  EXPECT_EQ(m.downticks, 5u);
  EXPECT_EQ(tracker.tick_history().size(), 20u);
}

}  // namespace
}  // namespace quillmark
