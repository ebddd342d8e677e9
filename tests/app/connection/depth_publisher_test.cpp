// The depth publisher and the three forwarding tasks: run alone on their queues where the order of
// sources matters, and through a loopback relay where the whole path matters.

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <iterator>
#include <limits>
#include <map>
#include <random>

#include "app/connection/depth_publisher.hpp"
#include "app/connection/forwarding.hpp"
#include "src/feed_limits.hpp"
#include "src/price_grouping.hpp"
#include "src/runtime/queue.hpp"
#include "tests/app/support/app_fixture.hpp"

namespace quillmark::test {
namespace {

// Builds an insert for one book position. Positions identify rows and prices don't have to follow
// them, so a test may put two venues at one price or send a position again to replace its row.
DepthUpdate bid(int position, double price, std::int64_t size, std::string exchange = "ARCA") {
  return DepthUpdate{std::move(exchange), price, size, position, Side::Bid, DepthOperation::Insert};
}
DepthUpdate ask(int position, double price, std::int64_t size, std::string exchange = "ARCA") {
  return DepthUpdate{std::move(exchange), price, size, position, Side::Ask, DepthOperation::Insert};
}

// Feeds the writer values at the edges of their types and parses the text back with an independent
// parser. Numbers must return bit for bit, so doubles are compared with == after the round trip.
TEST(DepthUpdateJson, IsValidJsonThatReadsBackToTheSameValues) {
  app::DepthUpdatePayload payload;
  // The name holds a quote, a backslash, two control characters and a non-ASCII letter. The size
  // is the largest 64-bit signed value, which a detour through double would round up by one.
  payload.bids = {AggregatedLevel{0.1, 9223372036854775807, {{"A\"B\\C\x01\n\u00e9", 5}, {"", -3}}}};
  payload.asks = {AggregatedLevel{1e21, 0, {}}, AggregatedLevel{5e-324, 1, {{"X", 1}}}};
  payload.spread = -0.0;
  payload.best_bid = 1.0;
  payload.update_count = 18446744073709551615u;
  // NaN and infinity have no form in JSON, hence the null checks on pressure and pressure_z below.
  // The remaining figures are ordinary numbers and must survive.
  payload.metrics = PublishMetrics{std::numeric_limits<double>::quiet_NaN(), std::numeric_limits<double>::infinity(),
                                   -1e-7, 4294967295u, 0};
  payload.total_volume = 123456789.125;
  payload.vwap = 2.0 / 3.0;

  const auto text = app::depth_update_json(payload).json;
  const auto parsed = nlohmann::ordered_json::parse(text);  // throws on invalid JSON
  EXPECT_EQ(parsed["bids"][0]["exchanges"][0][0], "A\"B\\C\x01\n\u00e9");
  EXPECT_EQ(parsed["bids"][0]["total_size"], 9223372036854775807);
  EXPECT_EQ(parsed["bids"][0]["price"].get<double>(), 0.1);
  EXPECT_EQ(parsed["asks"][0]["price"].get<double>(), 1e21);
  EXPECT_EQ(parsed["asks"][1]["price"].get<double>(), 5e-324);
  // best_ask was left unset in the payload; it appears as null, so the key is still there.
  EXPECT_EQ(parsed["best_ask"], nullptr);
  EXPECT_EQ(parsed["update_count"].get<std::uint64_t>(), 18446744073709551615u);
  EXPECT_EQ(parsed["pressure"], nullptr) << "a value JSON cannot carry becomes null";
  EXPECT_EQ(parsed["pressure_z"], nullptr);
  EXPECT_EQ(parsed["cumulative_delta"].get<double>(), -1e-7);
  EXPECT_EQ(parsed["upticks"], 4294967295u);
  EXPECT_EQ(parsed["vwap"].get<double>(), 2.0 / 3.0);
  // Integral doubles keep their point, as the page has always seen them.
  EXPECT_NE(text.find(R"("best_bid":1.0,)"), std::string::npos) << text;
  EXPECT_NE(text.find(R"("spread":-0.0,)"), std::string::npos) << text;
  EXPECT_NE(text.find(R"("total_volume":123456789.125,)"), std::string::npos) << text;
}

// A level of `venues` venues at `price`.
AggregatedLevel wide_level(double price, int venues, std::size_t name_chars = 4) {
  AggregatedLevel level{price, 0, {}};
  for (int v = 0; v < venues; ++v) {
    // Names repeat one letter, "AAAA", "BBBB" and so on, and start over after 26 venues. They have
    // equal length, so levels of one side take the same number of bytes.
    level.exchanges.emplace_back(std::string(name_chars, static_cast<char>('A' + v % 26)), 100);
    level.total_size += 100;
  }
  return level;
}

// With 100 levels a side, bids run from 999.0 down to 900.0 and asks from 2001.0 up to 2100.0, so
// the lengths hold over the whole book. A bid with four digits, or one below 100, would break the
// byte counts that the bound tests rest on.
app::DepthUpdatePayload book_of(int bids, int asks, int venues, std::size_t name_chars = 4) {
  app::DepthUpdatePayload payload;
  // Whole-number prices of one length per side ("999.0", "2001.0"): an ask level is one byte longer.
  for (int i = 0; i < bids; ++i) payload.bids.push_back(wide_level(999.0 - i, venues, name_chars));
  for (int i = 0; i < asks; ++i) payload.asks.push_back(wide_level(2001.0 + i, venues, name_chars));
  payload.best_bid = 999.0;
  payload.best_ask = 2001.0;
  payload.spread = 1002.0;
  payload.update_count = 4242;
  return payload;
}

// The same payload with only the best `bids` and `asks` levels.
app::DepthUpdatePayload nearest(app::DepthUpdatePayload payload, std::size_t bids, std::size_t asks) {
  // Levels are stored best first, so shortening the lists drops the farthest. The counts must not
  // exceed what the payload holds, or resize would add blank levels.
  payload.bids.resize(bids);
  payload.asks.resize(asks);
  return payload;
}

// A text too long for its bound leaves out the levels farthest from the best prices, from the side that
// keeps more first, and is then exactly the text of the levels it kept.
TEST(DepthUpdateJson, LeavesOutTheFarthestLevelsToStayWithinItsBound) {
  constexpr std::size_t unbounded = std::numeric_limits<std::size_t>::max();
  // Measures the text of a shortened book instead of fixing byte counts by hand, so the cases
  // below still hold when a key is added to the payload.
  const auto bytes = [&](const app::DepthUpdatePayload& payload, std::size_t bids, std::size_t asks) {
    return app::depth_update_json(nearest(payload, bids, asks), unbounded).json.size();
  };
  // With equal sides an ask goes first, being a byte longer; then the bids are the larger side and
  // give one. So 30/30 shrinks to 30/29, 29/29 and on to 9/9 and 9/8, where the "uneven room" case
  // stops. With 30/5, bids alone go until 12/5 fits.
  const struct {
    const char* name;
    int bids;
    int asks;
    std::size_t room_bids;  // the bound: the text of this many levels per side
    std::size_t room_asks;
    std::ptrdiff_t slack;  // plus this many bytes (less than one level)
    std::size_t kept_bids;
    std::size_t kept_asks;
  } cases[] = {
      {"a text at its bound is whole", 10, 10, 10, 10, 0, 10, 10},
      {"one byte over: one level goes, on a tie the longer (an ask)", 10, 10, 10, 10, -1, 10, 9},
      {"the side with more levels gives first", 30, 5, 12, 5, 0, 12, 5},
      {"then both sides give in turn", 30, 30, 8, 8, 20, 8, 8},
      {"uneven room: the sides end one level apart", 30, 30, 9, 8, 0, 9, 8},
      {"room for no level", 5, 5, 0, 0, 0, 0, 0},
      {"an empty side stays empty", 20, 0, 7, 0, 0, 7, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto payload = book_of(c.bids, c.asks, 3);
    // Signed, because the slack may be -1.
    const auto room = static_cast<std::ptrdiff_t>(bytes(payload, c.room_bids, c.room_asks));
    const auto bound = static_cast<std::size_t>(room + c.slack);
    const auto text = app::depth_update_json(payload, bound);
    EXPECT_LE(text.json.size(), bound);
    // Nothing in the text marks the cut; the number left out is returned beside it. For 30 and 5
    // levels with 12 and 5 kept, that is 18.
    EXPECT_EQ(text.json, app::depth_update_json(nearest(payload, c.kept_bids, c.kept_asks), unbounded).json);
    EXPECT_EQ(text.levels_left_out, c.bids + c.asks - c.kept_bids - c.kept_asks);
  }
}

// At the real bound: a book whose levels are long enough to pass it (only a relay sending long names at
// every level could) is cut to fit, both sides alike, and still reads back as one whole payload.
TEST(DepthUpdateJson, AHugeBookIsCutToTheRealBound) {
  // The venue names alone take 200 levels x 15 venues x 200 characters, or 600000 bytes.
  auto payload = book_of(100, 100, 15, 200);
  const auto whole = app::depth_update_json(payload, std::numeric_limits<std::size_t>::max()).json;
  // Guards the premise: if the whole text fitted the bound, nothing would be cut and the checks
  // below would prove nothing.
  ASSERT_GT(whole.size(), limits::depth_update_bytes);

  const auto text = app::depth_update_json(payload);
  EXPECT_LE(text.json.size(), limits::depth_update_bytes);
  const auto parsed = nlohmann::ordered_json::parse(text.json);
  const std::size_t bids = parsed["bids"].size();
  const std::size_t asks = parsed["asks"].size();
  EXPECT_GT(asks, 0u);
  // Follows from the order of cutting: from equal sides an ask goes first, so the asks may end one
  // short, but the bids can't.
  EXPECT_TRUE(bids == asks || bids == asks + 1) << bids << " bids, " << asks << " asks";
  EXPECT_EQ(text.levels_left_out, 200 - bids - asks);
  EXPECT_EQ(text.json, app::depth_update_json(nearest(payload, bids, asks)).json) << "the best levels stay";
  EXPECT_EQ(parsed["update_count"], 4242);
  // The last picture that did not fit: one more bid than an even cut, or one more ask than an uneven one.
  const auto one_more = bids == asks ? nearest(payload, bids + 1, asks) : nearest(payload, bids, asks + 1);
  EXPECT_GT(app::depth_update_json(one_more, std::numeric_limits<std::size_t>::max()).json.size(),
            limits::depth_update_bytes)
      << "one more level would not have fitted";
}

TEST(DepthUpdateJson, ALevelWithSummedVenuesCarriesThem) {
  app::DepthUpdatePayload payload;
  // The last two numbers of the first level are the venues summed up and their size: 84 venues
  // with 500 between them, which with ARCA's 700 gives the total of 1200. The second level sums
  // none, so its "more" key is left out.
  payload.bids = {AggregatedLevel{10.0, 1200, {{"ARCA", 700}}, 84, 500}, AggregatedLevel{9.99, 5, {{"IEX", 5}}}};
  const auto parsed = nlohmann::ordered_json::parse(app::depth_update_json(payload).json);
  EXPECT_EQ(parsed["bids"].dump(),
            R"([{"price":10.0,"total_size":1200,"exchanges":[["ARCA",700]],"more":{"venues":84,"size":500}},)"
            R"({"price":9.99,"total_size":5,"exchanges":[["IEX",5]]}])");
}

// A level's order flow as text: only the columns shown, each figure left out when 0, venue names escaped like
// any other text, however many venues and however long their names or figures.
TEST(DepthUpdateJson, ALevelsOrderFlowCarriesTheFiguresOfTheColumnsShown) {
  constexpr auto low = std::numeric_limits<std::int64_t>::min();
  constexpr auto high = std::numeric_limits<std::int64_t>::max();
  app::DepthUpdatePayload payload;
  payload.bids = {AggregatedLevel{10.0, 100, {{"ARCA", 100}}}, AggregatedLevel{9.99, 5, {{"IEX", 5}}}};
  // A venue's id is its index in this list. The loop below adds V3 to V39, which makes 40 names
  // for ids 0 to 39, one of them needing escapes and one 40 characters long.
  payload.venue_names = {"ARCA", "A\"B\\C\n", std::string(40, 'Z')};
  for (int v = 3; v < 40; ++v) payload.venue_names.push_back("V" + std::to_string(v));
  app::LevelFlow busy;
  busy.traded = high;
  busy.hidden = low;
  busy.beyond = 1;
  busy.flow = low;
  // Even ids get the largest value and odd ids the smallest, so both extremes stand beside each
  // other in one object.
  for (std::uint16_t v = 0; v < 40; ++v) busy.venue_flow.emplace_back(v, v % 2 ? low : high);
  busy.session = {high, low, -1};
  app::LevelFlow sparse;
  sparse.flow = -300;
  sparse.venue_flow.emplace_back(0, -300);
  // Runs parallel to the bids: entry i holds the figures for level i. There are no asks, so their
  // list is empty.
  payload.bid_flow = {busy, sparse};
  payload.ask_flow = {};

  // A plain json object sorts its keys, so this compares contents alone; the order of the venues
  // in the text is checked separately at the end of each case.
  nlohmann::json all_venues = nlohmann::json::object();
  for (std::uint16_t v = 0; v < 40; ++v) all_venues[payload.venue_names[v]] = v % 2 ? low : high;
  // The sparse level has just a net flow, so switching on the traded or session column adds
  // nothing to it: zero figures are left out together with their keys.
  const struct {
    bool traded, flow, session;
    nlohmann::json busy, sparse;  // the level's keys after price, total_size and exchanges
  } cases[] = {
      {false, false, false, nlohmann::json::object(), nlohmann::json::object()},
      {true, false, false, {{"traded", high}, {"hidden", low}, {"beyond", 1}}, nlohmann::json::object()},
      {false,
       true,
       false,
       {{"flow", low}, {"venue_flow", all_venues}},
       {{"flow", -300}, {"venue_flow", {{"ARCA", -300}}}}},
      {false, false, true, {{"session", {high, low, -1}}}, nlohmann::json::object()},
      {true,
       true,
       true,
       {{"traded", high},
        {"hidden", low},
        {"beyond", 1},
        {"flow", low},
        {"venue_flow", all_venues},
        {"session", {high, low, -1}}},
       {{"flow", -300}, {"venue_flow", {{"ARCA", -300}}}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.traded << c.flow << c.session);
    payload.columns.traded = c.traded;
    payload.columns.flow = c.flow;
    payload.columns.session = c.session;
    const auto text = app::depth_update_json(payload).json;
    const auto parsed = nlohmann::ordered_json::parse(text);  // throws on invalid JSON
    for (std::size_t i = 0; i < 2; ++i) {
      const auto& expected = i == 0 ? c.busy : c.sparse;
      // A copy, since the common keys are erased from it before the rest is compared.
      auto level = parsed["bids"][i];
      std::vector<std::string> keys;
      for (const auto& [key, value] : level.items()) keys.push_back(key);
      std::vector<std::string> expected_keys{"price", "total_size", "exchanges"};
      // The fixed order in which optional keys must appear. Those the case doesn't expect are
      // skipped, so one list serves all the column combinations.
      for (const char* key : {"traded", "hidden", "beyond", "flow", "venue_flow", "session"}) {
        if (expected.contains(key)) expected_keys.emplace_back(key);
      }
      EXPECT_EQ(keys, expected_keys) << "the columns' keys in their order";
      level.erase("price");
      level.erase("total_size");
      level.erase("exchanges");
      // The level was parsed with its key order kept; parsing its text again as plain json gives
      // it the same type as the expected value.
      EXPECT_EQ(nlohmann::json::parse(level.dump()), expected);
    }
    // Venues keep the order of their ids.
    if (c.flow) {
      // ordered_json keeps the order of the text, so this sees the venues as they were written.
      std::vector<std::string> venues;
      for (const auto& [name, change] : parsed["bids"][0]["venue_flow"].items()) venues.push_back(name);
      EXPECT_EQ(venues, std::vector<std::string>(payload.venue_names.begin(), payload.venue_names.end()));
    }
  }
}

// Grouped, every level's figures are the sums over the prices of its group, per venue for the venues' flow, with the
// minimum change applied to the sums; checked against the attribution's own figures at each price, over a random
// book of many venues on both sides of $1 (where the tick changes) at every grouping step.
TEST(DepthUpdateFlow, AGroupedLevelSumsTheFiguresOfEveryPriceInItsGroup) {
  using app::orderflow::RowState;
  const std::vector<std::string> venues{"ARCA", "NSDQ", "EDGX", "BATS", "IEX", "MEMX"};
  for (const double middle : {10.0, 1.0}) {
    SCOPED_TRACE(middle);
    auto state = app::make_app_state({}, 100, 10, false);
    // Fixed seeds, and plain remainders instead of a standard distribution: the output of mt19937
    // is laid down by the C++ standard, so the same book comes out on each platform and a failure
    // can be repeated.
    std::mt19937 random(middle > 5 ? 7 : 11);
    // Around $10 rows a cent apart; around $1 the bids a hundredth of a cent apart (below $1) and the asks a cent.
    const auto price_at = [&](Side side, int step) {
      // Step 0 puts the best bid at 9.99 and the best ask at 10.00. Around $1 the bids start at
      // 0.9999 and go down by 0.0001, while the asks start at 1.00 and go up by a cent.
      return side == Side::Bid ? middle - (middle > 5 ? 0.01 : 0.0001) * (step + 1) : middle + 0.01 * step;
    };
    {
      auto book = state->book.lock();
      auto flow = state->attribution.lock();
      for (const Side side : {Side::Bid, Side::Ask}) {
        // 300 rows fall on 150 possible prices, so several venues often meet at one price and
        // there is something to sum.
        for (int position = 0; position < 300; ++position) {
          const double price = price_at(side, static_cast<int>(random() % 150));
          const auto& venue = venues[random() % venues.size()];
          const std::int64_t size = 100 * (1 + static_cast<std::int64_t>(random() % 20));
          book->apply_update(DepthUpdate{venue, price, size, position, side, DepthOperation::Insert});
          // The attribution is fed by hand here, beside the book, with the same venue, size and
          // price key.
          const RowState shown{venue, grouping_key(price), size};
          flow->on_row({side, std::nullopt, shown, true});
          // A third stack or pull some of it; a few are printed at.
          if (random() % 3 == 0) {
            // A change of -400 to 400 in steps of 100. The cast to a signed type comes before the
            // subtraction, so that a pull can become negative, and the new size is held at 0 or
            // above. Just the attribution hears of this; the book keeps its first size.
            const std::int64_t change = 100 * (static_cast<std::int64_t>(random() % 9) - 4);
            flow->on_row({side, shown, RowState{venue, shown.price, std::max<std::int64_t>(0, size + change)}});
          }
          if (random() % 10 == 0) flow->on_print(0, shown.price, 100 * (1 + random() % 5), venue);
        }
      }
      // i and i + 15 give the same step but differ in being odd or even, so each of the 15 best
      // bid steps is printed at twice: once at its own price and once nudged up by 0.00005.
      for (int i = 0; i < 30; ++i)
        flow->on_print(0, grouping_key(price_at(Side::Bid, i % 15) + 0.00005 * (i % 2)), 50, "FINRA");
      flow->settle(0);
      flow->settle(1000);  // pulls and hidden prints resolved, all within the window
    }
    for (const std::int64_t grouping : grouping_multipliers) {
      // With 0 no net change is hidden. With 250 a level or venue whose sum is 200 shows nothing,
      // while two stacks of 200 in one group add up to 400 and are shown, though neither would be
      // alone.
      for (const std::int64_t min_change : {0, 250}) {
        SCOPED_TRACE(testing::Message() << "grouping " << grouping << ", minimum change " << min_change);
        {
          // The block ends the settings lock before build_depth_update works on the same state.
          auto settings = state->settings.lock();
          settings->display.grouping = grouping;
          settings->order_flow.traded = settings->order_flow.flow = settings->order_flow.session = true;
          settings->order_flow.min_change = min_change;
        }
        const auto payload = app::build_depth_update(*state);
        // Nothing feeds the attribution between these two lines, so the payload and the expected
        // sums rest on the same figures.
        const auto flow = state->attribution.get();
        for (const Side side : {Side::Bid, Side::Ask}) {
          const auto& levels = side == Side::Bid ? payload.bids : payload.asks;
          const auto& flows = side == Side::Bid ? payload.bid_flow : payload.ask_flow;
          // Flows and levels are read with one index below, so unequal lengths must stop the test
          // here.
          ASSERT_EQ(flows.size(), levels.size());
          ASSERT_GT(levels.size(), 1u);
          // The expected sums per group, from the attribution's figures at each price.
          struct Sums {
            app::orderflow::WindowFigures window;
            std::map<std::string, std::int64_t> venues;
            app::orderflow::SessionFigures session;
          };
          std::map<std::int64_t, Sums> groups;
          // Visits prices of both sides, hence the filter. The figures are fetched again by side
          // and price, so that they and the venue flow come from the same kind of lookup.
          flow.each_window_price([&](Side s, app::orderflow::Price price, const app::orderflow::WindowFigures&) {
            if (s != side) return;
            auto& sums = groups[group_price(side, price, grouping)];
            const auto figures = flow.window(side, price);
            sums.window.traded += figures.traded;
            sums.window.hidden += figures.hidden;
            sums.window.beyond += figures.beyond;
            sums.window.stacked += figures.stacked;
            sums.window.pulled += figures.pulled;
            for (const auto& [venue, change] : flow.venue_flow(side, price)) sums.venues[venue] += change;
          });
          // Session figures have no side, so every traded price is added in both passes, to the
          // group that the side's rounding gives it: at 5 ticks, 10.03 counts towards 10.00 among
          // the bids and 10.05 among the asks.
          for (const auto& [price, session] : flow.session_profile()) {
            auto& sums = groups[group_price(side, price, grouping)].session;
            sums.at_bid += session.at_bid;
            sums.at_ask += session.at_ask;
            sums.inside += session.inside;
          }
          // The minimum is inclusive: with 250, a change of 200 or -200 becomes 0, while 250 and
          // -300 stay.
          const auto shown = [&](std::int64_t change) { return std::abs(change) < min_change ? 0 : change; };
          bool any_venues = false;
          for (std::size_t i = 0; i < levels.size(); ++i) {
            SCOPED_TRACE(levels[i].price);
            // operator[] creates empty sums for a group without any flow, so such a level is
            // expected to show zeros.
            const Sums& sums = groups[grouping_key(levels[i].price)];
            const app::LevelFlow& got = flows[i];
            EXPECT_EQ(got.traded, sums.window.traded);
            EXPECT_EQ(got.hidden, sums.window.hidden);
            EXPECT_EQ(got.beyond, sums.window.beyond);
            // Stacked minus pulled is summed over the group first, and the minimum applies to that
            // net figure.
            EXPECT_EQ(got.flow, shown(sums.window.stacked - sums.window.pulled));
            std::map<std::string, std::int64_t> got_venues;
            for (const auto& [id, change] : got.venue_flow) {
              EXPECT_TRUE(got_venues.emplace(payload.venue_names.at(id), change).second) << "each venue once";
            }
            std::map<std::string, std::int64_t> expected_venues;
            for (const auto& [venue, change] : sums.venues) {
              // Venues whose net change is zero or under the minimum must be missing from the
              // level, not listed with 0.
              if (shown(change) != 0) expected_venues.emplace(venue, change);
            }
            EXPECT_EQ(got_venues, expected_venues);
            EXPECT_EQ(got.session, sums.session);
            any_venues = any_venues || got_venues.size() > 1;
          }
          // Guards against a book so thin that the summing over venues was not tried at all.
          EXPECT_TRUE(any_venues) << "some level sums several venues";
        }
      }
    }
  }
}

// The depth task alone, on a queue the test fills.
class Publisher : public AppTest {
 protected:
  // Tests set the depth, figures or beat they need on the state before calling this, so that the
  // task works with them from its first beat.
  void start() {
    auto [depth_tx, depth_rx] = runtime::make_queue<DepthUpdate>(1000);
    tx.emplace(std::move(depth_tx));
    task = rt.spawn(app::ws_depth_background(handle, state, std::move(depth_rx)));
  }

  // send waits while the queue is full, so a list longer than its room of 1000 still goes in, as
  // long as the task takes records out. A failed ASSERT leaves this helper, not the test that
  // called it.
  void push(std::vector<DepthUpdate> updates) {
    for (auto& update : updates) ASSERT_TRUE(run(rt, tx->send(std::move(update))));
  }

  // Cancels and joins, so that the task has ended before the fixture's state and handle go away.
  // It also runs after tests in which the task has already finished.
  void TearDown() override {
    if (task) {
      task->cancel();
      run(rt, task->join());
    }
  }

  // Holds the sending end of the queue. Resetting it closes the stream, which the task takes as
  // the end of the relay connection.
  std::optional<runtime::Sender<DepthUpdate>> tx;
  // Empty when a test spawns its own task or doesn't call start, and TearDown then has nothing to
  // end.
  std::optional<runtime::TaskHandle> task;
};

TEST_F(Publisher, PublishesTheWholePictureOncePerBeatWithTheKeysInOrder) {
  // With a depth of 2, the third bid price, 9.98, must be missing from the picture though its
  // record is counted.
  state->depth.set(2);
  state->total_volume.set(1500.0);
  state->vwap.set(12.34);
  start();
  push({bid(0, 10.0, 100), bid(1, 9.99, 200, "NSDQ"), bid(2, 9.98, 50), bid(3, 10.0, 300, "EDGX"), ask(0, 10.02, 400),
        ask(1, 10.05, 100)});
  // A beat may fall between the six sends and publish part of the book, so wait for the picture
  // that counts all six.
  ASSERT_TRUE(handle->wait_until(
      [](const std::vector<Event>& all) { return !all.empty() && all.back().payload["update_count"] == 6; }));
  const auto payload = handle->events("depth-update").back().payload;

  std::vector<std::string> keys;
  for (const auto& [key, value] : payload.items()) keys.push_back(key);
  EXPECT_EQ(keys, (std::vector<std::string>{"bids", "asks", "spread", "best_bid", "best_ask", "update_count",
                                            "pressure", "pressure_z", "cumulative_delta", "upticks", "downticks",
                                            "total_volume", "vwap", "refused", "grouping"}));
  // Positions 0 and 3 are both at 10.0, so their venues merge into one level of 100 + 300 = 400,
  // with the larger venue first.
  EXPECT_EQ(
      payload["bids"].dump(),
      R"([{"price":10.0,"total_size":400,"exchanges":[["EDGX",300],["ARCA",100]]},{"price":9.99,"total_size":200,"exchanges":[["NSDQ",200]]}])");
  EXPECT_EQ(payload["asks"].size(), 2u);
  EXPECT_EQ(payload["best_bid"], 10.0);
  EXPECT_EQ(payload["best_ask"], 10.02);
  // 10.02 - 10.0 isn't exact in binary floating point, hence the tolerance.
  EXPECT_NEAR(payload["spread"].get<double>(), 0.02, 1e-12);
  EXPECT_EQ(payload["update_count"], 6);
  EXPECT_EQ(payload["pressure_z"], nullptr);
  EXPECT_EQ(payload["total_volume"], 1500.0);
  EXPECT_EQ(payload["vwap"], 12.34);
}

TEST_F(Publisher, AnIdleBookPublishesNothing) {
  start();
  std::this_thread::sleep_for(10 * fast_timings.beat);
  EXPECT_TRUE(handle->events("depth-update").empty());
}

TEST_F(Publisher, FiveHundredRecordsBetweenTwoBeatsMakeExactlyOnePublish) {
  // A beat long enough that the whole burst is queued and applied between two of its ticks.
  state->timings.beat = 400ms;
  start();
  // One record first: its publish shows that a tick has just passed, which leaves the burst nearly
  // a whole beat to get in before the next one.
  push({bid(0, 10.0, 1)});
  ASSERT_TRUE(handle->wait_for("depth-update", 1));
  EXPECT_EQ(handle->events("depth-update").back().payload["update_count"], 1);

  std::vector<DepthUpdate> burst;
  // Even numbers are bids falling from 9.0 and odd ones asks rising from 12.0, so the book doesn't
  // cross. Bid 0 lands on the position already held and still counts, which makes 1 + 500 = 501
  // updates.
  for (int i = 0; i < 500; ++i) burst.push_back(i % 2 ? ask(i, 11.0 + i, 1) : bid(i, 9.0 - i / 1000.0, 1));
  push(std::move(burst));
  ASSERT_TRUE(handle->wait_for("depth-update", 2));
  // Three more beats without new records must add no publish.
  std::this_thread::sleep_for(3 * state->timings.beat);
  const auto publishes = handle->events("depth-update");
  ASSERT_EQ(publishes.size(), 2u);
  EXPECT_EQ(publishes[1].payload["update_count"], 501);
}

// The depth command raises a flag that the task takes up on a beat. One flag gives one publish,
// and with no records the text shows the empty forms: null prices and spread, zero counts and a
// pressure of 1.0.
TEST_F(Publisher, SetDepthRepublishesOnceEvenAnEmptyBook) {
  start();
  std::this_thread::sleep_for(3 * fast_timings.beat);
  ASSERT_TRUE(call(app::set_depth_command(ctx, 12)).has_value());
  ASSERT_TRUE(handle->wait_for("depth-update", 1));
  std::this_thread::sleep_for(5 * fast_timings.beat);
  const auto publishes = handle->events("depth-update");
  ASSERT_EQ(publishes.size(), 1u);
  EXPECT_EQ(
      publishes[0].raw,
      R"({"bids":[],"asks":[],"spread":null,"best_bid":null,"best_ask":null,"update_count":0,"pressure":1.0,"pressure_z":null,"cumulative_delta":0.0,"upticks":0,"downticks":0,"total_volume":0.0,"vwap":0.0,"refused":{"malformed":0,"other_symbol":0,"book_full":0,"impossible_price":0},"grouping":1})");
}

// Grouped by 5 ticks: each group sums its levels and its venues per venue, depth counts groups, and the top of
// the book and the statistics stay exact.
TEST_F(Publisher, AGroupedLadderSumsLevelsAndVenuesAndKeepsTheTopOfBookExact) {
  state->depth.set(2);
  start();
  push({bid(0, 10.04, 100), bid(1, 10.02, 200, "NSDQ"), bid(2, 10.00, 50), bid(3, 10.03, 300, "NSDQ"), bid(4, 9.99, 70),
        bid(5, 9.90, 10), ask(0, 10.05, 400), ask(1, 10.055, 5, "EDGX"), ask(2, 10.11, 1)});
  // The whole book published once, exactly.
  ASSERT_TRUE(handle->wait_until([](const std::vector<Event>& all) {
    return !all.empty() && all.back().name == "depth-update" && all.back().payload["update_count"] == 9;
  }));
  // Kept so that the spread and the pressure can be compared before and after grouping; no record
  // arrives between the two pictures.
  const auto exact = handle->events("depth-update").back().payload;

  ASSERT_TRUE(call(app::set_grouping_command(ctx, 5)).has_value());
  // No record is pushed after the command, so a picture with the new step shows that set_grouping
  // itself causes a publish.
  ASSERT_TRUE(handle->wait_until([](const std::vector<Event>& all) { return all.back().payload["grouping"] == 5; }));
  const auto grouped = handle->events("depth-update").back().payload;
  // Bids floor to $0.05 groups: 10.04, 10.02, 10.03, 10.00 → 10.00; 9.99 → 9.95; 9.90 is a third group, beyond
  // the depth. Venues are summed per venue, largest first.
  EXPECT_EQ(grouped["bids"].dump(), R"([{"price":10.0,"total_size":650,"exchanges":[["NSDQ",500],["ARCA",150]]},)"
                                    R"({"price":9.95,"total_size":70,"exchanges":[["ARCA",70]]}])");
  // Asks ceil: 10.05 stays, the half penny 10.055 goes up to 10.10 with 10.11 to 10.15.
  EXPECT_EQ(grouped["asks"].dump(), R"([{"price":10.05,"total_size":400,"exchanges":[["ARCA",400]]},)"
                                    R"({"price":10.1,"total_size":5,"exchanges":[["EDGX",5]]}])");
  EXPECT_EQ(grouped["best_bid"], 10.04);
  EXPECT_EQ(grouped["best_ask"], 10.05);
  // Exact equality is right here: both pictures must carry the same double, worked out from 10.05
  // and 10.04 and not from the group prices.
  EXPECT_EQ(grouped["spread"], exact["spread"]);
  EXPECT_EQ(grouped["pressure"], exact["pressure"]) << "the statistics read the exact book";

  // Refused steps change nothing.
  const auto refused = call(app::set_grouping_command(ctx, 3));
  EXPECT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().message, "Grouping 3 is not offered: choose 1, 2, 5, 10, 25, 50 or 100 ticks");
  EXPECT_EQ(state->settings.get().display.grouping, 5);
  // The accepted step is also in the saved settings, and the refused 3 has overwritten neither
  // copy.
  EXPECT_EQ(app::SavedSettings::load().display.grouping, 5);
  ASSERT_TRUE(call(app::set_grouping_command(ctx, 1)).has_value());
  // The commands above wrote a settings file, which must not be left for the tests that come
  // after.
  std::filesystem::remove(*app::SavedSettings::config_path());
}

TEST_F(Publisher, OneSidedAndCrossedBooks) {
  state->depth.set(10);
  start();
  push({bid(0, 10.0, 1), bid(1, 9.0, 1), bid(2, 8.0, 1), bid(3, 7.0, 1)});
  ASSERT_TRUE(handle->wait_until(
      [](const std::vector<Event>& all) { return !all.empty() && all.back().payload["update_count"] == 4; }));
  auto payload = handle->events("depth-update").back().payload;
  EXPECT_EQ(payload["bids"].size(), 4u) << "four levels at depth 10";
  EXPECT_EQ(payload["best_ask"], nullptr);
  EXPECT_EQ(payload["spread"], nullptr);

  push({ask(0, 9.5, 1)});
  ASSERT_TRUE(
      handle->wait_until([](const std::vector<Event>& all) { return all.back().payload["update_count"] == 5; }));
  payload = handle->events("depth-update").back().payload;
  // 9.5 - 10.0 is exact in binary, so no tolerance is needed.
  EXPECT_EQ(payload["spread"], -0.5) << "a crossed book is published as it is";
}

TEST_F(Publisher, AFullBookRefusesNewPositionsAndSaysSoOnce) {
  constexpr auto bound = static_cast<int>(limits::book_positions_per_side);
  start();
  std::vector<DepthUpdate> records;
  // Fills one side exactly to its bound, at prices that fall by a cent for each position.
  for (int i = 0; i < bound; ++i) records.push_back(bid(i, 10.0 - i * 0.01, 100));
  push(std::move(records));
  ASSERT_TRUE(handle->wait_until(
      [](const std::vector<Event>& all) { return !all.empty() && all.back().payload["update_count"] == bound; }));
  EXPECT_TRUE(LogCapture::matching("WS depth book full").empty()) << "a side at its bound refuses nothing";

  // New positions, a held one and a delete, then more new positions in a later beat.
  push({bid(bound, 1.0, 7), ask(0, 11.0, 5), bid(bound + 1, 1.0, 7), bid(3, 9.5, 300)});
  // Two of the four records are for new bid positions and are refused. The ask, whose side has
  // room, and the bid at held position 3 are applied, so the count rises by 2.
  ASSERT_TRUE(handle->wait_until(
      [](const std::vector<Event>& all) { return !all.empty() && all.back().payload["update_count"] == bound + 2; }));
  push({bid(bound + 2, 1.0, 7), DepthUpdate{"", 0.0, 0, 0, Side::Bid, DepthOperation::Delete}});
  // The new position comes before the delete and is refused; the delete is applied and counts as
  // one update.
  ASSERT_TRUE(handle->wait_until(
      [](const std::vector<Event>& all) { return !all.empty() && all.back().payload["update_count"] == bound + 3; }));
  {
    auto book = state->book.lock();
    EXPECT_EQ(book->refused_count(), 3u);
    // One short of the bound after the delete. Position 3 still answers with its new size of 300,
    // so removing position 0 hasn't renumbered the rest.
    EXPECT_EQ(book->bids().size(), limits::book_positions_per_side - 1);
    EXPECT_EQ(book->bids().at(3).size, 300);
  }
  const auto said = LogCapture::matching("WS depth book full");
  // Three refusals in two separate beats, but one warning.
  ASSERT_EQ(said.size(), 1u);
  EXPECT_EQ(said[0].level, spdlog::level::warn);
  EXPECT_EQ(said[0].message, "WS depth book full: refusing records for new positions beyond 1000 a side");
}

TEST_F(Publisher, ACancelledTaskTakesNoMoreRecordsAndSaysSo) {
  // Builds its own queue instead of calling start, because the task is cancelled at once and its
  // sender is tried afterwards.
  auto [depth_tx, depth_rx] = runtime::make_queue<DepthUpdate>(1000);
  auto publisher = rt.spawn(app::ws_depth_background(handle, state, std::move(depth_rx)));
  publisher.cancel();
  run(rt, publisher.join());
  // With the receiver gone, send answers false instead of waiting for room that won't come.
  EXPECT_FALSE(run(rt, depth_tx.send(bid(0, 1.0, 1)))) << "the ended task's queue takes nothing";
  EXPECT_EQ(state->book.lock()->update_count(), 0u);
  const auto logged = LogCapture::matching("WS depth background task shutting down");
  ASSERT_EQ(logged.size(), 1u);
  EXPECT_EQ(logged[0].level, spdlog::level::info);
  EXPECT_TRUE(handle->events().empty());
}

TEST_F(Publisher, TheEndOfTheStreamReportsTheConnectionAsEnded) {
  // The task runs alone here, so the test sets the symbol and the flag that a connect would have
  // set.
  state->symbol.set("ABAT");
  state->connected.set(true);
  start();
  push({bid(0, 10.0, 1)});
  ASSERT_TRUE(handle->wait_for("depth-update", 1));
  tx.reset();  // the relay client is gone
  // The final event is emitted by the task itself, so its end has to be awaited before the log and
  // the events are read.
  ASSERT_TRUE(eventually([&] { return task->finished(); }));
  EXPECT_EQ(LogCapture::matching("WS depth stream ended").size(), 1u);
  EXPECT_EQ(state->connected.get(), false);
  const auto events = handle->events();
  ASSERT_EQ(events.back().name, "connection-status");
  // The symbol stays in the last status although the connection is over, as it does after a
  // disconnect.
  EXPECT_EQ(events.back().raw, R"({"connected":false,"symbol":"ABAT","ibkr_rows":10})");
  EXPECT_EQ(handle->events("connection-status").size(), 1u);
  // Every beat ends after its events, and so does the last word: the shell holds nothing back for a next beat.
  const auto calls = handle->calls();
  const auto publish = std::find(calls.begin(), calls.end(), "emit depth-update");
  ASSERT_NE(publish, calls.end());
  EXPECT_EQ(*std::next(publish), "end_beat");
  // The last beat must also be closed after its event, so these two calls end the list in this
  // order.
  EXPECT_EQ(std::vector(calls.end() - 2, calls.end()),
            (std::vector<std::string>{"emit connection-status", "end_beat"}));
}

// The whole path: relay frames → relay client → queues → tasks → events and state.
using Pipeline = AppTest;

TEST_F(Pipeline, EveryDepthRecordIsCountedAndTheLastPictureIsPublished) {
  ASSERT_TRUE(call(app::connect_command(ctx, "abat", 10)).has_value());
  ASSERT_TRUE(relay.wait_for_texts(0, 1));
  constexpr int records = 3000;  // three times the queue: the client must wait, not drop
  std::vector<std::string> frames;
  for (int i = 0; i < records; ++i) {
    // Forty positions are used again and again: 0 to 19 are bids at 10.00 to 10.19, and 20 to 39
    // are asks at 10.20 to 10.39. The first forty records fill them and the other 2960 come back
    // to them, so the book stays small while the count goes on to 3000.
    frames.push_back(depth_frame(i % 40, 10.0 + (i % 40) / 100.0, i + 1, i % 40 < 20 ? "bid" : "ask", i < 40 ? 0 : 1));
  }
  relay.send_texts(0, std::move(frames));
  ASSERT_TRUE(handle->wait_until(
      [](const std::vector<Event>& all) {
        return std::any_of(all.begin(), all.end(), [](const Event& e) {
          return e.name == "depth-update" && e.payload["update_count"] == records;
        });
      },
      20s));
  const auto last = handle->events("depth-update").back().payload;
  EXPECT_EQ(last["update_count"], records);
  // Twenty bid prices are held, and the depth of 10 given to connect cuts them in half.
  EXPECT_EQ(last["bids"].size(), 10u);
  // The same expression as in the frames gives the same double, so equality holds after the trip
  // through JSON.
  EXPECT_EQ(last["best_bid"], 10.0 + 19 / 100.0);
  EXPECT_EQ(last["best_ask"], 10.0 + 20 / 100.0);
}

// Through a loopback relay: a full book is said once per connection, however much is refused, and a new
// connection starts with an empty book that counts again from nothing.
TEST_F(Pipeline, AFullBookIsSaidOncePerConnection) {
  constexpr int bound = static_cast<int>(limits::book_positions_per_side);
  for (std::size_t connection = 0; connection < 2; ++connection) {
    SCOPED_TRACE(testing::Message() << "connection " << connection + 1);
    ASSERT_TRUE(call(app::connect_command(ctx, "abat", 10)).has_value());
    ASSERT_TRUE(relay.wait_for_texts(connection, 1));
    std::vector<std::string> frames;
    // 1050 positions on one side, of which the last 50 find it full.
    for (int i = 0; i < bound + 50; ++i) frames.push_back(depth_frame(i, 10.0 - i * 0.001, 100));
    relay.send_texts(connection, std::move(frames));
    // Reaching 50 again in the second round shows that the count began anew; carried over, it
    // would have gone on to 100.
    ASSERT_TRUE(eventually([&] { return state->book.lock()->refused_count() == 50; }));
    std::this_thread::sleep_for(3 * fast_timings.beat);
    EXPECT_EQ(state->book.lock()->update_count(), static_cast<std::uint64_t>(bound));
    // The log isn't cleared between rounds, so it holds one line after the first connection and
    // two after the second.
    EXPECT_EQ(LogCapture::matching("WS depth book full").size(), connection + 1);
    ASSERT_TRUE(call(app::disconnect_command(ctx)).has_value());
  }
}

TEST_F(Pipeline, TradesVolumeAndCompanyInformation) {
  ASSERT_TRUE(call(app::connect_command(ctx, "abat", 10)).has_value());
  ASSERT_TRUE(relay.wait_for_texts(0, 1));
  relay.send_texts(
      0, {
             R"({"type":"trade","time":"09:30:00.1","price":4.5,"size":100,"exchange":"NSDQ"})",
             R"({"type":"trade","time":"09:30:00.2","price":4.51,"size":7})",
             R"({"type":"rt_volume","total_volume":1000,"vwap":4.5})",
             R"({"type":"rt_volume","total_volume":0,"vwap":12.5})",
             R"({"type":"rt_volume","total_volume":-5,"vwap":0})",
             R"({"type":"contract_info","long_name":"Old Name","industry":"I","category":"C"})",
             R"({"type":"contract_info","long_name":"American Battery","industry":"Energy","category":"Batteries"})",
         });
  ASSERT_TRUE(handle->wait_for("company-info", 2));
  const auto trades = handle->events("trade-update");
  ASSERT_EQ(trades.size(), 2u);
  EXPECT_EQ(trades[0].raw, R"({"time":"09:30:00.1","price":4.5,"size":100,"exchange":"NSDQ"})");
  // The second trade was sent without an exchange; the event carries an empty string, so the key
  // is still there.
  EXPECT_EQ(trades[1].raw, R"({"time":"09:30:00.2","price":4.51,"size":7,"exchange":""})");

  const auto info = handle->events("company-info");
  EXPECT_EQ(info[1].raw, R"({"long_name":"American Battery","industry":"Energy","category":"Batteries"})");
  // The later of the two company records is the one kept in the state.
  EXPECT_EQ(get_state()["company_info"], info[1].payload);

  // Only positive figures are kept: 1000 stays, 12.5 replaces 4.5.
  ASSERT_TRUE(eventually([&] { return state->vwap.get() == 12.5; }));
  std::this_thread::sleep_for(3 * fast_timings.beat);
  // Volume and vwap are judged apart: the record with volume 0 and vwap 12.5 changed the vwap
  // alone, and the one with -5 and 0 changed neither.
  EXPECT_EQ(state->total_volume.get(), 1000.0);
  EXPECT_EQ(state->vwap.get(), 12.5);

  // The next publish carries them.
  relay.send_text(0, depth_frame(0, 4.5, 10));
  // The book had no records until this frame, which is what gives the publisher a change to send.
  ASSERT_TRUE(handle->wait_for("depth-update", 1));
  EXPECT_EQ(handle->events("depth-update").back().payload["total_volume"], 1000.0);
  EXPECT_EQ(handle->events("depth-update").back().payload["vwap"], 12.5);

  // A disconnect clears the figures but keeps the company until the next connect.
  ASSERT_TRUE(call(app::disconnect_command(ctx)).has_value());
  EXPECT_EQ(state->total_volume.get(), 0.0);
  EXPECT_EQ(state->vwap.get(), 0.0);
  EXPECT_EQ(get_state()["company_info"]["long_name"], "American Battery");
}

}  // namespace
}  // namespace quillmark::test
