/*
 * Checks the order book from single depth updates up to the views built from it. The L2Book tests
 * feed updates through apply_update and then compare rows, counters and best prices. The
 * grouping_key test pins how a price becomes an integer key, and the tests after it rely on that
 * key: aggregate and sizes_by_price merge rows whose keys agree, then sort and cut the levels.
 * Most cases sit in tables, and each table loop names its case with SCOPED_TRACE so that a failure
 * points to its row.
 */
#include "src/book.hpp"
#include "src/feed_limits.hpp"
#include "tests/core/level_json.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <vector>

namespace quillmark {
namespace {

// The ends of the 64-bit range, where keys and level totals are expected to stop instead of
// wrapping around.
constexpr auto kMax = std::numeric_limits<std::int64_t>::max();
constexpr auto kMin = std::numeric_limits<std::int64_t>::min();

// Builds an update with the identifying fields first, unlike the member order of DepthUpdate. The
// defaults keep deletes short: change(Bid, Delete, 3) carries price 0, size 0 and an empty venue.
DepthUpdate change(Side side, DepthOperation operation, std::int32_t position, double price = 0.0,
                   std::int64_t size = 0, std::string exchange = {}) {
  return DepthUpdate{std::move(exchange), price, size, position, side, operation};
}

constexpr auto Bid = Side::Bid;
constexpr auto Ask = Side::Ask;
constexpr auto Insert = DepthOperation::Insert;
constexpr auto Update = DepthOperation::Update;
constexpr auto Delete = DepthOperation::Delete;

// One sequence of updates and the whole book expected after the last of them. Both sides are given
// in full, so a row that strays to the wrong side fails the case too.
struct ApplyCase {
  const char* name;
  std::vector<DepthUpdate> updates;
  BookSide bids;
  BookSide asks;
  // Counts updates taken, not rows changed: a delete that finds no row still adds one.
  std::uint64_t update_count;
};

TEST(L2Book, NewBookIsEmpty) {
  const L2Book book("ABAT");
  EXPECT_EQ(book.symbol(), "ABAT");
  EXPECT_TRUE(book.bids().empty());
  EXPECT_TRUE(book.asks().empty());
  EXPECT_EQ(book.update_count(), 0u);
  // An empty side has no best price at all, which keeps it apart from a real price of 0.
  EXPECT_EQ(book.best_bid(), std::nullopt);
  EXPECT_EQ(book.best_ask(), std::nullopt);
}

// A row is identified by side and position alone. Insert and Update both store the whole row,
// whether or not one was there, and size 0 turns either into a removal. Positions never shift:
// with asks at 0 and 1, deleting 0 leaves the other row at 1. Only exactly 0 removes, so a size of
// -5 is stored as it came.
TEST(L2Book, ApplyUpdateStoresReplacesAndRemovesRows) {
  const std::vector<ApplyCase> cases = {
      {"insert, update with new price, delete",
       {change(Bid, Insert, 3, 10.0, 100, "ARCA"), change(Bid, Update, 3, 10.5, 200, "NSDQ"), change(Bid, Delete, 3)},
       {},
       {},
       3},
      {"update replaces the row an insert made",
       {change(Bid, Insert, 3, 10.0, 100, "ARCA"), change(Bid, Update, 3, 10.5, 200, "NSDQ")},
       {{3, {"NSDQ", 10.5, 200}}},
       {},
       2},
      {"insert replaces without shifting other rows",
       {change(Ask, Insert, 0, 11.0, 100, "ARCA"), change(Ask, Insert, 1, 11.1, 100, "EDGX"),
        change(Ask, Insert, 0, 10.9, 50, "IEX")},
       {},
       {{0, {"IEX", 10.9, 50}}, {1, {"EDGX", 11.1, 100}}},
       3},
      {"delete does not shift the rows below it",
       {change(Ask, Insert, 0, 11.0, 100, "ARCA"), change(Ask, Insert, 1, 11.1, 100, "EDGX"), change(Ask, Delete, 0)},
       {},
       {{1, {"EDGX", 11.1, 100}}},
       3},
      {"insert with size 0 removes",
       {change(Bid, Insert, 1, 10.0, 100, "ARCA"), change(Bid, Insert, 1, 10.0, 0, "ARCA")},
       {},
       {},
       2},
      {"update with size 0 removes",
       {change(Bid, Insert, 1, 10.0, 100, "ARCA"), change(Bid, Update, 1, 10.0, 0, "ARCA")},
       {},
       {},
       2},
      {"size 0 on an absent row only counts", {change(Bid, Update, 7, 10.0, 0, "ARCA")}, {}, {}, 1},
      {"delete of an absent row only counts",
       {change(Bid, Insert, 1, 10.0, 100, "ARCA"), change(Bid, Delete, 2), change(Ask, Delete, 1)},
       {{1, {"ARCA", 10.0, 100}}},
       {},
       3},
      {"same position on both sides is two rows",
       {change(Bid, Insert, 5, 10.0, 100, "ARCA"), change(Ask, Insert, 5, 10.1, 200, "NSDQ"), change(Ask, Delete, 5)},
       {{5, {"ARCA", 10.0, 100}}},
       {},
       3},
      {"negative size is stored unchanged",
       {change(Bid, Insert, 2, 10.0, -5, "ARCA")},
       {{2, {"ARCA", 10.0, -5}}},
       {},
       1},
      {"delete ignores the size it carries",
       {change(Bid, Insert, 2, 10.0, 100, "ARCA"), change(Bid, Delete, 2, 10.0, 100, "ARCA")},
       {},
       {},
       2},
      {"empty venue is kept empty", {change(Ask, Insert, 0, 9.5, 10)}, {}, {{0, {"", 9.5, 10}}}, 1},
  };
  for (const ApplyCase& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh book for each case, as rows and counters would otherwise carry over into the next
    // one.
    L2Book book("ABAT");
    for (const DepthUpdate& update : c.updates) book.apply_update(update);
    EXPECT_EQ(book.bids(), c.bids);
    EXPECT_EQ(book.asks(), c.asks);
    EXPECT_EQ(book.update_count(), c.update_count);
  }
}

// A side holds at most limits::book_positions_per_side positions: a record that would add one more is
// refused and counted, while records for the positions it holds, and deletes, apply as ever.
TEST(L2Book, ASideTakesNoNewPositionBeyondItsBound) {
  // Positions are 32-bit signed, so the limit is converted once here. The table also uses 7 as a
  // held position and 5000 as a new one, so the limit has to stay above 7 and no higher than 5000
  // for those cases to mean what their names say.
  constexpr auto bound = static_cast<std::int32_t>(limits::book_positions_per_side);
  const struct {
    const char* name;
    std::vector<DepthUpdate> updates;  // after the bid side has been filled with positions 0 .. bound − 1
    std::size_t bids;
    std::size_t asks;
    // Refused updates are left out of this count. In the delete case three updates follow the
    // fill: the delete and the first insert apply, the second insert is refused, giving 2 applied
    // and 1 refused. In the cleared-book case the clear neither adds to the count nor resets it,
    // so only the last insert adds 1.
    std::uint64_t applied;  // update_count beyond the fill
    std::uint64_t refused;
    std::int32_t probe;                 // a bid position to look at afterwards
    std::optional<BookEntry> at_probe;  // what it holds, or nothing
  } cases[] = {
      {"the fill itself is whole",
       {},
       limits::book_positions_per_side,
       0,
       0,
       0,
       bound - 1,
       BookEntry{"ARCA", 10.0, bound}},
      {"an insert for one more position is refused",
       {change(Bid, Insert, bound, 9.0, 7, "EDGX")},
       limits::book_positions_per_side,
       0,
       0,
       1,
       bound,
       std::nullopt},
      {"an update for a new position is refused too",
       {change(Bid, Update, 5000, 9.0, 7, "EDGX"), change(Bid, Insert, -1, 9.0, 7, "EDGX")},
       limits::book_positions_per_side,
       0,
       0,
       2,
       5000,
       std::nullopt},
      {"a record for a held position still applies",
       {change(Bid, Update, 7, 9.5, 70, "IEX")},
       limits::book_positions_per_side,
       0,
       1,
       0,
       7,
       BookEntry{"IEX", 9.5, 70}},
      {"a delete, then a new position fits again",
       {change(Bid, Delete, 0), change(Bid, Insert, bound, 9.0, 7, "EDGX"),
        change(Bid, Insert, bound + 1, 9.0, 8, "EDGX")},
       limits::book_positions_per_side,
       0,
       2,
       1,
       bound,
       BookEntry{"EDGX", 9.0, 7}},
      {"size 0 for a new position is a removal that finds nothing",
       {change(Bid, Insert, bound, 9.0, 0, "EDGX")},
       limits::book_positions_per_side,
       0,
       1,
       0,
       bound,
       std::nullopt},
      {"the other side is bounded on its own",
       {change(Ask, Insert, bound, 11.0, 5, "ARCA")},
       limits::book_positions_per_side,
       1,
       1,
       0,
       bound,
       std::nullopt},
      {"a cleared book takes positions again and keeps its refused count",
       {change(Bid, Insert, bound, 9.0, 7, "EDGX"), change(Bid, DepthOperation::ClearBook, 0),
        change(Bid, Insert, bound, 9.0, 7, "EDGX")},
       1,
       0,
       1,
       1,
       bound,
       BookEntry{"EDGX", 9.0, 7}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    L2Book book("ABAT");
    for (std::int32_t position = 0; position < bound; ++position) {
      // The size is position + 1 because size 0 at position 0 would be a removal and leave the
      // side one row short. It also makes each row distinct: the last one, at bound - 1, has size
      // bound, as the first case expects.
      book.apply_update(change(Bid, Insert, position, 10.0, position + 1, "ARCA"));
    }
    for (const DepthUpdate& update : c.updates) book.apply_update(update);
    EXPECT_EQ(book.bids().size(), c.bids);
    EXPECT_EQ(book.asks().size(), c.asks);
    // The fill itself accounts for one update per position, so the table only states what comes on
    // top.
    EXPECT_EQ(book.update_count(), limits::book_positions_per_side + c.applied);
    EXPECT_EQ(book.refused_count(), c.refused);
    const auto found = book.bids().find(c.probe);
    // A missing row becomes nullopt, so one comparison covers both a refused position and a row
    // with the wrong contents.
    EXPECT_EQ(found == book.bids().end() ? std::nullopt : std::optional<BookEntry>(found->second), c.at_probe);
  }
}

// The best price comes from the prices, not from the positions: the highest bid and the lowest ask
// both sit at position 1, between worse rows.
TEST(L2Book, BestPricesTrackTheRows) {
  L2Book book("ABAT");
  book.apply_update(change(Bid, Insert, 0, 10.02, 100, "ARCA"));
  book.apply_update(change(Bid, Insert, 1, 10.05, 100, "NSDQ"));
  book.apply_update(change(Bid, Insert, 2, 9.99, 100, "EDGX"));
  EXPECT_EQ(book.best_bid(), 10.05);
  EXPECT_EQ(book.best_ask(), std::nullopt);

  book.apply_update(change(Ask, Insert, 0, 10.09, 100, "ARCA"));
  book.apply_update(change(Ask, Insert, 1, 10.07, 100, "NSDQ"));
  book.apply_update(change(Ask, Insert, 2, 10.11, 100, "EDGX"));
  EXPECT_EQ(book.best_ask(), 10.07);

  // Takes away the best row on each side, once by Delete and once by an Update of size 0. The next
  // best must step up: 10.02 over 9.99 for bids, 10.09 under 10.11 for asks. The 10.08 carried by
  // the removing update must not show up as a price.
  book.apply_update(change(Bid, Delete, 1));
  book.apply_update(change(Ask, Update, 1, 10.08, 0, "NSDQ"));
  EXPECT_EQ(book.best_bid(), 10.02);
  EXPECT_EQ(book.best_ask(), 10.09);
}

// The key is the price times 10000, rounded to an integer, so prices that differ by less than the
// resolution can compare equal. 10.00004 gives 100000.4 and so 100000, while 10.00006 gives about
// 100000.6 and so 100001. The 2.5e-4 case tells the rounding modes apart: 2.5 goes to 3, where
// rounding to even would give 2. Values too large for the key stop at the ends of the range, and
// NaN gives 0.
TEST(GroupingKey, RoundsTheProductHalfAwayFromZeroAndSaturates) {
  const struct {
    double price;
    std::int64_t key;
  } cases[] = {
      {10.0, 100000},
      {10.00004, 100000},
      {10.00006, 100001},  // 100000.59999… rounds up
      {10.0001, 100001},
      {25.12345, 251234},  // the product 251234.49999… lies below the half
      {25.1235, 251235},
      {5e-5, 1},  // exactly 0.5: away from zero, not to even
      {-5e-5, -1},
      {2.5e-4, 3},
      {-2.5e-4, -3},
      {0.0, 0},
      {-0.0, 0},
      {-12.34, -123400},
      {1e14, 1000000000000000000},
      {922337203685477.4, 9223372036854773760},  // the last product below the saturation bound
      {922337203685477.5, kMax},                 // the product equals the bound
      {1e300, kMax},
      {HUGE_VAL, kMax},
      {-922337203685477.6, kMin},  // exactly -2^63
      {-1e300, kMin},
      {-HUGE_VAL, kMin},
      {std::nan(""), 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << "price " << c.price);
    EXPECT_EQ(grouping_key(c.price), c.key);
  }
}

// A book row without its position, which side_of fills in.
struct Row {
  double price;
  std::int64_t size;
  std::string exchange;
};

// Numbers the rows 0, 1, 2 and so on in list order. Positions have to differ, since emplace keeps
// the first entry for a key and would silently drop a second one.
BookSide side_of(const std::vector<Row>& rows) {
  BookSide side;
  std::int32_t position = 0;
  for (const Row& row : rows) side.emplace(position++, BookEntry{row.exchange, row.price, row.size});
  return side;
}

using Venues = std::vector<std::pair<std::string, std::int64_t>>;

// A level as expected: its price group (the level's price may be any row price of that group),
// total and venues.
struct Level {
  // Written as grouping_key gives it, so 100500 stands for a price of 10.05.
  std::int64_t key;
  std::int64_t total_size;
  // Order matters here: venues are compared as a sequence, largest size first.
  Venues exchanges;
};

struct AggregateCase {
  const char* name;
  std::vector<Row> rows;
  std::size_t depth;
  // True ranks levels as bids, highest price first; false ranks them as asks, lowest first.
  bool descending;
  std::vector<Level> levels;
};

// Rows are grouped by key, the levels sorted by price, and only then cut to the depth. Of the five
// rows stored as 10.03, 10.01, 10.05, 10.02, 10.04, depth 3 keeps 10.05, 10.04 and 10.03 for bids;
// cutting before sorting would lose 10.04. Sizes add up with their sign, so -100 and 300 total
// 200, and a total that would pass the 64-bit maximum stays at it.
TEST(Aggregate, GroupsSortsAndTruncates) {
  const std::vector<Row> five = {{10.03, 1, "A"}, {10.01, 2, "B"}, {10.05, 3, "C"}, {10.02, 4, "D"}, {10.04, 5, "E"}};
  const std::vector<AggregateCase> cases = {
      {"bids fall",
       {{10.01, 100, "A"}, {10.03, 300, "C"}, {10.02, 200, "B"}},
       10,
       true,
       {{100300, 300, {{"C", 300}}}, {100200, 200, {{"B", 200}}}, {100100, 100, {{"A", 100}}}}},
      {"asks rise",
       {{10.01, 100, "A"}, {10.03, 300, "C"}, {10.02, 200, "B"}},
       10,
       false,
       {{100100, 100, {{"A", 100}}}, {100200, 200, {{"B", 200}}}, {100300, 300, {{"C", 300}}}}},
      {"depth keeps the best bids",
       five,
       3,
       true,
       {{100500, 3, {{"C", 3}}}, {100400, 5, {{"E", 5}}}, {100300, 1, {{"A", 1}}}}},
      {"depth keeps the best asks",
       five,
       3,
       false,
       {{100100, 2, {{"B", 2}}}, {100200, 4, {{"D", 4}}}, {100300, 1, {{"A", 1}}}}},
      {"depth 0 is empty", five, 0, true, {}},
      {"empty side is empty", {}, 10, true, {}},
      {"rows within the resolution form one level",
       {{10.0, 300, "ARCA"}, {10.00004, 200, "NSDQ"}},
       10,
       true,
       {{100000, 500, {{"ARCA", 300}, {"NSDQ", 200}}}}},
      {"10.00006 and 10.0001 share a level apart from 10.0",
       {{10.0, 100, "A"}, {10.00006, 200, "B"}, {10.0001, 400, "C"}},
       10,
       false,
       {{100000, 100, {{"A", 100}}}, {100001, 600, {{"C", 400}, {"B", 200}}}}},
      {"25.12345 joins 25.1234, not 25.1235",
       {{25.1234, 100, "A"}, {25.12345, 50, "B"}, {25.1235, 70, "C"}},
       10,
       true,
       {{251235, 70, {{"C", 70}}}, {251234, 150, {{"A", 100}, {"B", 50}}}}},
      {"venues largest first",
       {{10.0, 100, "NSDQ"}, {10.0, 400, "ARCA"}, {10.0, 250, "EDGX"}},
       1,
       true,
       {{100000, 750, {{"ARCA", 400}, {"EDGX", 250}, {"NSDQ", 100}}}}},
      {"empty venue is listed as the empty string",
       {{12.34, 300, "ARCA"}, {12.34, 200, ""}},
       5,
       false,
       {{123400, 500, {{"ARCA", 300}, {"", 200}}}}},
      {"negative sizes count and sort below positive ones",
       {{10.0, -100, "A"}, {10.0, 300, "B"}},
       5,
       true,
       {{100000, 200, {{"B", 300}, {"A", -100}}}}},
      {"total saturates instead of overflowing",
       {{10.0, std::numeric_limits<std::int64_t>::max(), "A"}, {10.0, 5, "B"}},
       5,
       true,
       {{100000, kMax, {{"A", kMax}, {"B", 5}}}}},
  };
  for (const AggregateCase& c : cases) {
    SCOPED_TRACE(c.name);
    const BookSide side = side_of(c.rows);
    const std::vector<AggregatedLevel> levels = aggregate(side, c.depth, c.descending);
    // Has to be an ASSERT: the loop below indexes both vectors with one counter, and a shorter
    // expected list would be read past its end. A mismatch ends the whole test, including the
    // cases still to come.
    ASSERT_EQ(levels.size(), c.levels.size());
    for (std::size_t i = 0; i < levels.size(); ++i) {
      SCOPED_TRACE(testing::Message() << "level " << i);
      // Compares keys because a level made of several rows may carry the price of whichever was
      // met first.
      EXPECT_EQ(grouping_key(levels[i].price), c.levels[i].key);
      // The key alone would also accept a price worked back from it or averaged over the rows. The
      // level must show a price that was really quoted, so it is matched exactly against the
      // case's rows.
      EXPECT_TRUE(
          std::any_of(c.rows.begin(), c.rows.end(), [&](const Row& row) { return row.price == levels[i].price; }))
          << levels[i].price << " is not the price of a row";
      EXPECT_EQ(levels[i].total_size, c.levels[i].total_size);
      EXPECT_EQ(levels[i].exchanges, c.levels[i].exchanges);
    }
  }
}

// The level takes the price of the first of its rows in the side's iteration order, even when that
// row is the smallest, and venues of equal size stay in that order.
TEST(Aggregate, FirstRowMetGivesThePriceAndOrdersEqualSizes) {
  BookSide side;
  // The prices run from 10.0 to 10.00004, which all round to key 100000, so the 40 rows form one
  // level while their prices still tell which row was met first.
  for (std::int32_t position = 0; position < 40; ++position) {
    side.emplace(position, BookEntry{std::to_string(position), 10.0 + 0.00001 * (position % 5), 100});
  }
  side.begin()->second.size = 50;  // values can change without changing the iteration order
  std::vector<std::string> expected_venues;
  // The expected order is read from the side itself, so the test does not assume that iteration
  // follows the positions.
  for (const auto& [position, entry] : side) expected_venues.push_back(entry.exchange);
  // The first row is now the smallest, so sorting by size sends it to the end, while the 39 equal
  // rows keep their order. Moving the front element to the back gives exactly that.
  std::rotate(expected_venues.begin(), expected_venues.begin() + 1, expected_venues.end());

  const std::vector<AggregatedLevel> levels = aggregate(side, 10, true);
  ASSERT_EQ(levels.size(), 1u);
  // The first row sets the price although its venue, being the smallest, is not even among those
  // named.
  EXPECT_EQ(levels[0].price, side.begin()->second.price);
  EXPECT_EQ(levels[0].total_size, 39 * 100 + 50);
  // 40 venues at one price: the first 15 in that order are named, the other 25 (the 50 among them) summed.
  std::vector<std::string> venues;
  for (const auto& [venue, size] : levels[0].exchanges) venues.push_back(venue);
  // One of the slots goes to the summed entry, which leaves one fewer for names.
  expected_venues.resize(limits::venues_per_level - 1);
  EXPECT_EQ(venues, expected_venues);
  EXPECT_EQ(levels[0].more_venues, 25u);
  // 25 venues are not named: 24 rows of 100 and the one of 50, together 2450.
  EXPECT_EQ(levels[0].more_size, 24 * 100 + 50);
}

// A level with more venues than the page draws names the largest in the usual order and sums the rest
// into one entry; the level's total still holds every row.
TEST(Aggregate, NamesTheLargestVenuesOfALevelAndSumsTheRest) {
  const struct {
    const char* name;
    std::int64_t venues;  // venue Vk quotes k shares, k = 1..venues
    std::size_t named;
    // Never 1 in this table: a level that outgrows the limit gives up one named slot for the sum.
    // So 17 venues make 15 names and 2 summed, not 16 names and 1 summed.
    std::size_t more_venues;
    std::int64_t more_size;
    std::int64_t total_size;
  } cases[] = {
      {"one venue", 1, 1, 0, 0, 1},
      {"at the bound every venue is named", 16, 16, 0, 0, 136},
      {"one over: fifteen named, the two smallest summed", 17, 15, 2, 1 + 2, 153},
      {"a thousand at one price", 1000, 15, 985, 985 * 986 / 2, 1000 * 1001 / 2},
  };
  // The counts 16 and 17 and the 15 names are written out as numbers, so a changed limit should
  // stop the build here instead of failing cases in a puzzling way.
  static_assert(limits::venues_per_level == 16, "the table is written for 16 venue sub-rows");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The rows are stored out of size order, with a second level beside them that stays whole.
    BookSide side;
    for (std::int64_t i = 0; i < c.venues; ++i) {
      // Stepping by 7 modulo the count visits every size from 1 to the count once, in mixed order:
      // for 17 venues the sizes start 1, 8, 15, 5. A count divisible by 7 would repeat sizes and
      // break the expected names.
      const std::int64_t size = (i * 7 % c.venues) + 1;  // 7 is prime to every count above
      side.emplace(static_cast<std::int32_t>(i), BookEntry{"V" + std::to_string(size), 10.0, size});
    }
    // Position -1 is free, as the loop starts at 0. The lower price makes this the second level
    // when sorted as bids.
    side.emplace(-1, BookEntry{"ARCA", 9.99, 5});
    const std::vector<AggregatedLevel> levels = aggregate(side, 10, true);
    ASSERT_EQ(levels.size(), 2u);

    const AggregatedLevel& level = levels[0];
    Venues expected;
    for (std::size_t k = 0; k < c.named; ++k) {
      // Sizes are all different, so the named venues simply count down from the largest: V17, V16
      // and so on to V3 for 17 venues.
      const auto size = c.venues - static_cast<std::int64_t>(k);
      expected.emplace_back("V" + std::to_string(size), size);
    }
    EXPECT_EQ(level.exchanges, expected);
    EXPECT_EQ(level.more_venues, c.more_venues);
    EXPECT_EQ(level.more_size, c.more_size);
    EXPECT_EQ(level.total_size, c.total_size);
    // Checks the result against itself, apart from the table: named and summed sizes must make up
    // the total, and no venue may be lost or counted twice.
    std::int64_t named_size = 0;
    for (const auto& [venue, size] : level.exchanges) named_size += size;
    EXPECT_EQ(named_size + level.more_size, level.total_size) << "the sizes add up";
    EXPECT_EQ(level.exchanges.size() + level.more_venues, static_cast<std::size_t>(c.venues)) << "every venue counted";

    // The limit applies per level, so the crowded level beside it must not shorten or sum this
    // one.
    EXPECT_EQ(levels[1].exchanges, (Venues{{"ARCA", 5}}));
    EXPECT_EQ(levels[1].more_venues, 0u);
  }
}

// Compares the dumped text, so the key order and the number format count as well: 10.0 must not
// turn into 10. Venues come out as pairs in an array, and an empty venue stays an empty string.
TEST(Aggregate, LevelSerialisesWithKeysInOrder) {
  const AggregatedLevel level{12.34, 500, {{"ARCA", 300}, {"", 200}}};
  const nlohmann::ordered_json json = level;
  EXPECT_EQ(json.dump(), R"({"price":12.34,"total_size":500,"exchanges":[["ARCA",300],["",200]]})");

  const AggregatedLevel empty{0.1, 0, {}};
  EXPECT_EQ(nlohmann::ordered_json(empty).dump(), R"({"price":0.1,"total_size":0,"exchanges":[]})");

  // The "more" object appears only for a level with summed venues; the two levels above have none,
  // and their text has no such key. Here 700 named and 500 summed make up the 1200.
  const AggregatedLevel crowded{10.0, 1200, {{"ARCA", 700}}, 84, 500};
  EXPECT_EQ(nlohmann::ordered_json(crowded).dump(),
            R"({"price":10.0,"total_size":1200,"exchanges":[["ARCA",700]],"more":{"venues":84,"size":500}})");

  const std::vector<AggregatedLevel> levels = {level, empty};
  EXPECT_EQ(nlohmann::ordered_json(levels).dump(),
            R"([{"price":12.34,"total_size":500,"exchanges":[["ARCA",300],["",200]]},)"
            R"({"price":0.1,"total_size":0,"exchanges":[]}])");
}

// The chart's picture of a side: sizes summed per price key across venues, best first, the kept levels only.
TEST(SizesByPrice, SumsVenuesPerPriceBestFirstAndKeepsTheNearest) {
  // 10.010000001 shares the key 100100 with 10.01, so the two add up to 150 although the prices
  // differ as doubles. 10.03 is quoted by two venues and gives 300 + 7 = 307.
  const std::vector<Row> rows = {
      {10.01, 100, "A"}, {10.03, 300, "C"}, {10.010000001, 50, "B"}, {10.02, 200, "B"}, {10.03, 7, "D"}};
  const struct {
    const char* name;
    std::size_t max_levels;
    bool descending;
    // Each entry is a price key and a size, without venues.
    std::vector<PriceSize> levels;
  } cases[] = {
      {"bids: highest first", 10, true, {{100300, 307}, {100200, 200}, {100100, 150}}},
      {"asks: lowest first", 10, false, {{100100, 150}, {100200, 200}, {100300, 307}}},
      {"only the nearest levels", 2, false, {{100100, 150}, {100200, 200}}},
      {"none", 0, true, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The cut counts from the best price: two levels in ascending order keep 100100 and 100200 and
    // drop 100300.
    EXPECT_EQ(sizes_by_price(side_of(rows), c.max_levels, c.descending), c.levels);
  }
  EXPECT_TRUE(sizes_by_price(BookSide{}, 100, true).empty());
}

}  // namespace
}  // namespace quillmark
