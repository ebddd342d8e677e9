// Price grouping: side × price × step → the group, in whole units of $0.0001.

#include <gtest/gtest.h>

#include <limits>

#include "src/price_grouping.hpp"

namespace quillmark {
namespace {

// A price of 10,000 units ($1) or more has a tick of 100, a lower one a tick of 1; the step is
// tick × multiplier. Bid 1,525,100 at 25x has step 2,500 and goes down to 1,525,000, the ask up to
// 1,527,500. At 1x the price stays, even off its tick.
TEST(GroupPrice, BidsFloorAsksCeilToTheStepOfTheirOwnTick) {
  // At the ends of int64, rounding up may have no group left to reach, so an ask stops at max.
  // From min, the next multiple of 100 upwards is min + 8.
  constexpr auto max = std::numeric_limits<std::int64_t>::max();
  constexpr auto min = std::numeric_limits<std::int64_t>::min();
  const struct {
    const char* name;
    Side side;
    std::int64_t price;
    std::int64_t multiplier;
    std::int64_t group;
  } cases[] = {
      {"1x keeps a price as it is", Side::Bid, 1'523'450, 1, 1'523'450},
      {"1x keeps a half penny", Side::Ask, 10'050, 1, 10'050},
      {"on a group boundary a bid stays", Side::Bid, 1'525'000, 25, 1'525'000},
      {"on a group boundary an ask stays", Side::Ask, 1'525'000, 25, 1'525'000},
      {"just above a boundary: bid down", Side::Bid, 1'525'100, 25, 1'525'000},
      {"just above a boundary: ask up", Side::Ask, 1'525'100, 25, 1'527'500},
      {"just below a boundary: bid down", Side::Bid, 1'524'900, 25, 1'522'500},
      {"just below a boundary: ask up", Side::Ask, 1'524'900, 25, 1'525'000},
      {"a half penny bid at 2x", Side::Bid, 10'050, 2, 10'000},
      {"a half penny ask at 2x", Side::Ask, 10'050, 2, 10'200},
      {"a half penny ask at 5x", Side::Ask, 1'000'050, 5, 1'000'500},
      {"a half penny bid at 100x", Side::Bid, 1'009'950, 100, 1'000'000},
      {"$1.00 is on the cent tick", Side::Bid, 10'000, 10, 10'000},
      {"just below $1: sub-penny tick", Side::Bid, 9'999, 10, 9'990},
      {"just below $1, ask at 100x reaches $1.00", Side::Ask, 9'999, 100, 10'000},
      {"just above $1: cent tick", Side::Ask, 10'001, 10, 11'000},
      {"a very small price", Side::Ask, 3, 50, 50},
      {"a very small bid goes to zero", Side::Bid, 3, 50, 0},
      {"a step larger than the book's range", Side::Bid, 1'523'450, 100, 1'520'000},
      {"a very large price", Side::Ask, 99'999'999'990'100, 100, 100'000'000'000'000},
      {"next to the int64 limit an ask saturates", Side::Ask, max - 5, 100, max},
      {"next to the int64 limit a bid floors", Side::Bid, max, 2, max - max % 200},
      {"a negative bid floors away from zero", Side::Bid, -151, 2, -152},
      {"the lowest ask stays in range", Side::Ask, min, 100, min + 8},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(group_price(c.side, c.price, c.multiplier), c.group);
  }
}

// Membership in the list decides, not a range: 3 and 20 lie between offered steps and are still
// refused.
TEST(GroupPrice, OnlyTheOfferedStepsAreMultipliers) {
  // The value is printed on failure, since a loop gives no other hint which one it was.
  for (const std::int64_t m : {1, 2, 5, 10, 25, 50, 100}) EXPECT_TRUE(is_grouping_multiplier(m)) << m;
  for (const std::int64_t m : {0, -1, 3, 20, 1000}) EXPECT_FALSE(is_grouping_multiplier(m)) << m;
}

}  // namespace
}  // namespace quillmark
