// The cumulative volume delta: aggressor by side or tick rule, the size filter, and its resets.
#include "app/orderflow/volume_delta.hpp"

#include <vector>

#include <gtest/gtest.h>

namespace quillmark::app::orderflow {
namespace {

// 2027-07-01 (New York on daylight time) and 2027-01-04 (standard time), midnight UTC.
constexpr std::int64_t july_1 = 1'814'400'000'000;
constexpr std::int64_t january_4 = 1'799'020'800'000;
// All times here are in milliseconds, so offsets can be added straight to the midnights above.
constexpr std::int64_t hour = 3'600'000;
constexpr std::int64_t minute = 60'000;

// The open is 9:30 in New York, which is 13:30 UTC in daylight time and 14:30 UTC in standard
// time.
TEST(NewYorkOpen, FollowsDaylightSavingTime) {
  EXPECT_EQ(new_york_open_ms(july_1 + 15 * hour), july_1 + 13 * hour + 30 * minute);
  EXPECT_EQ(new_york_open_ms(january_4 + 15 * hour), january_4 + 14 * hour + 30 * minute);
  // 2027-03-14, the second Sunday of March: daylight time from 07:00 UTC; 2027-11-07, the first of November: back
  // to standard time at 06:00 UTC.
  constexpr std::int64_t march_14 = 1'804'982'400'000;
  constexpr std::int64_t november_7 = 1'825'545'600'000;
  // Noon UTC is after the clocks have changed but before the open, so the new offset must already
  // apply, and the result may lie later than the time given.
  EXPECT_EQ(new_york_open_ms(march_14 + 12 * hour), march_14 + 13 * hour + 30 * minute);
  EXPECT_EQ(new_york_open_ms(november_7 + 12 * hour), november_7 + 14 * hour + 30 * minute);
  // Just after midnight UTC it is still the evening before in New York: that day's open.
  EXPECT_EQ(new_york_open_ms(july_1 + 1 * hour), july_1 - 24 * hour + 13 * hour + 30 * minute);
}

struct Print {
  std::int64_t price;
  std::int64_t size;
  PrintSide side;
};

// One row of the table: `aggressors` has an entry for every print, also for those the filter keeps
// out of `delta`.
struct Case {
  const char* name;
  SizeFilter filter;
  std::vector<Print> prints;
  std::int64_t delta;
  std::vector<Aggressor> aggressors;
};

constexpr auto bid = PrintSide::bid;
constexpr auto ask = PrintSide::ask;
constexpr auto inside = PrintSide::inside;
constexpr auto buyer = Aggressor::buyer;
constexpr auto seller = Aggressor::seller;
constexpr auto none = Aggressor::none;

// In the tick-rule row, 101 after 100 is up and bought, the second 101 keeps that direction, 100
// is down and sold, and the second 100 keeps that. The size limits include their own values: 500
// counts and 501 does not, and of 9, 10, 20 and 21 only 10 and 20 count.
const std::vector<Case> cases = {
    {"bought adds, sold subtracts", {}, {{100, 300, ask}, {99, 120, bid}}, 180, {buyer, seller}},
    {"an inside print with no print before it counts for neither", {}, {{100, 300, inside}}, 0, {none}},
    {"inside prints by the tick rule: up is bought, down sold, the same price as the last move",
     {},
     {{100, 10, bid}, {101, 50, inside}, {101, 20, inside}, {100, 7, inside}, {100, 3, inside}},
     -10 + 50 + 20 - 7 - 3,
     {seller, buyer, buyer, seller, seller}},
    {"the side against the quotes wins over the tick", {}, {{100, 10, bid}, {101, 40, bid}}, -50, {seller, seller}},
    {"a minimum size leaves smaller prints out of the delta but not out of the tick rule",
     {.min_size = 100},
     {{100, 99, ask}, {101, 20, inside}, {102, 100, inside}},
     100,
     {buyer, buyer, buyer}},
    {"a maximum size leaves larger prints out",
     {.max_size = 500},
     {{100, 500, ask}, {100, 501, ask}},
     500,
     {buyer, buyer}},
    {"minimum and maximum together",
     {.min_size = 10, .max_size = 20},
     {{1, 9, ask}, {1, 10, ask}, {1, 20, bid}, {1, 21, bid}},
     10 - 20,
     {buyer, buyer, seller, seller}},
};

// GoogleTest finds this by its name and argument type and prints the row's name on a failure
// instead of the raw bytes of the struct.
void PrintTo(const Case& c, std::ostream* out) { *out << c.name; }

class DeltaTable : public ::testing::TestWithParam<Case> {};

TEST_P(DeltaTable, Delta) {
  const Case& c = GetParam();
  VolumeDelta delta(c.filter);
  std::vector<Aggressor> aggressors;
  std::int64_t t = july_1 + 15 * hour;
  // Each print comes one second after the last, all on the same day after the open, so no reset at
  // the open can disturb the sums.
  for (const auto& p : c.prints) aggressors.push_back(delta.on_print(t += 1000, p.price, p.size, p.side));
  EXPECT_EQ(delta.value(), c.delta);
  EXPECT_EQ(aggressors, c.aggressors);
}

INSTANTIATE_TEST_SUITE_P(Rules, DeltaTable, ::testing::ValuesIn(cases), [](const auto& info) {
  std::string name;
  // Test names may hold only letters, digits and underscores, so the spaces and punctuation of the
  // row names are replaced. The cast is needed because isalnum is undefined for negative char
  // values.
  for (const char* p = info.param.name; *p; ++p) name += std::isalnum(static_cast<unsigned char>(*p)) ? *p : '_';
  return name;
});

TEST(VolumeDelta, TheUsersResetStartsFromZeroAndIsToldOnce) {
  VolumeDelta delta;
  delta.on_print(july_1, 100, 300, ask);
  EXPECT_FALSE(delta.take_reset());
  delta.reset();
  EXPECT_EQ(delta.value(), 0);
  // Taking the reset also clears it, which is why the second call gives false.
  EXPECT_TRUE(delta.take_reset());
  EXPECT_FALSE(delta.take_reset());
  delta.on_print(july_1 + 1, 100, 40, bid);
  EXPECT_EQ(delta.value(), -40);
}

TEST(VolumeDelta, StartsAgainAtTheOpenOnlyWhenAsked) {
  const std::int64_t open = july_1 + 13 * hour + 30 * minute;
  // The same prints run with the option off and on, so the only difference between the expected
  // values is the 300 from before the open.
  for (const bool at_open : {false, true}) {
    SCOPED_TRACE(at_open);
    VolumeDelta delta({}, at_open);
    delta.on_print(open - 60'000, 100, 300, ask);
    delta.on_time(open - 1);
    EXPECT_EQ(delta.value(), 300);
    // The reset comes at the exact millisecond of the open: one millisecond earlier the delta was
    // still 300.
    delta.on_time(open);
    EXPECT_EQ(delta.value(), at_open ? 0 : 300);
    EXPECT_EQ(delta.take_reset(), at_open);
    // Once a day: later looks the same day change nothing.
    delta.on_print(open + hour, 100, 50, ask);
    delta.on_time(open + 2 * hour);
    // With the reset only the 50 bought after the open remain; without it they add to the earlier
    // 300.
    EXPECT_EQ(delta.value(), at_open ? 50 : 350);
  }
}

TEST(VolumeDelta, ANewFilterAppliesFromTheNextPrint) {
  VolumeDelta delta;
  delta.on_print(july_1, 100, 1000, ask);
  delta.set_filter({.max_size = 100});
  delta.on_print(july_1 + 1, 100, 1000, ask);
  delta.on_print(july_1 + 2, 100, 100, bid);
  // The first 1000 was counted before the limit and stays, the second is left out, and the 100
  // sold lies exactly on the limit and counts: 1000 - 100 = 900.
  EXPECT_EQ(delta.value(), 900);
}

}  // namespace
}  // namespace quillmark::app::orderflow
