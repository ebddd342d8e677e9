// The chart's history: the ring of beats, what a page asks of it, the buckets a long history is reduced to, and
// the whole path from relay frames to the columns a page draws.

#include <chrono>
#include <filesystem>
#include <thread>

#include "app/chart/chart_column.hpp"
#include "app/chart/chart_beats.hpp"
#include "app/chart/chart_history.hpp"
#include "app/chart/chart_commands.hpp"
#include "app/chart/reply_budget.hpp"
#include "app/connection/depth_publisher.hpp"
#include "app/connection/forwarding.hpp"
#include "tests/app/support/app_fixture.hpp"

namespace quillmark::test {
namespace {

using namespace std::chrono_literals;
using app::ChartColumn;
using app::ChartHistory;
using app::ChartPrint;

ChartColumn beat(std::int64_t time_ms, std::vector<PriceSize> bids = {}, std::vector<PriceSize> asks = {},
                 std::vector<ChartPrint> prints = {}) {
  ChartColumn column;
  column.time_ms = time_ms;
  column.bids = std::move(bids);
  column.asks = std::move(asks);
  if (!column.bids.empty()) column.best_bid = column.bids.front().price;
  if (!column.asks.empty()) column.best_ask = column.asks.front().price;
  column.prints = std::move(prints);
  return column;
}

// A beat of a book of 20 levels a side with a few prints.
ChartColumn beat_of_book(std::int64_t time_ms) {
  std::vector<PriceSize> bids;
  std::vector<PriceSize> asks;
  for (int i = 0; i < 20; ++i) {
    bids.push_back({45000 - 100 * i, 100 + i});
    asks.push_back({45100 + 100 * i, 200 + i});
  }
  return beat(time_ms, std::move(bids), std::move(asks), {{45100, 100, 1, false}, {45000, 50, -1, false}});
}

std::vector<std::uint64_t> ids(const std::vector<app::ChartColumnPtr>& columns) {
  std::vector<std::uint64_t> out;
  for (const auto& column : columns) out.push_back(column->id);
  return out;
}

TEST(ChartHistory, KeepsTheNewestColumnsAndAnswersSinceAnId) {
  ChartHistory history(4);
  EXPECT_EQ(history.newest(), std::nullopt);
  EXPECT_TRUE(history.since(std::nullopt).empty());
  for (int i = 0; i < 6; ++i) history.add(beat(1000 + 100 * i));
  // Ids run on from 1; the two oldest have gone.
  EXPECT_EQ(history.newest(), 6u);
  const struct {
    std::optional<std::uint64_t> since;
    std::vector<std::uint64_t> ids;
  } cases[] = {
      {std::nullopt, {3, 4, 5, 6}},
      {0, {3, 4, 5, 6}},
      {2, {3, 4, 5, 6}},  // older than anything kept: all that is kept
      {4, {5, 6}},
      {6, {}},
      {99, {}},  // newer than the newest (a page of an earlier connection): nothing
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.since ? std::to_string(*c.since) : "null");
    EXPECT_EQ(ids(history.since(c.since)), c.ids);
  }
  EXPECT_EQ(history.since(4).front()->time_ms, 1400);
}

TEST(ChartHistory, ReducingMergesBeatsIntoBucketsOfMeansAndSummedPrints) {
  ChartHistory history;
  // Five beats: a wall at 100.00 that is pulled after the third, a level that comes and goes at 99.99, prints.
  history.add(beat(0, {{1000000, 500}, {999900, 100}}, {{1000100, 10}}, {{1000100, 5, 1, false}}));
  history.add(beat(100, {{1000000, 500}}, {{1000100, 20}}, {{1000100, 7, 1, true}, {1000000, 1, -1, false}}));
  history.add(beat(200, {{1000000, 501}, {999900, 100}}, {{1000100, 30}}));
  history.add(beat(300, {{999900, 40}}, {{1000200, 9}}, {{1000000, 3, -1, false}}));
  history.add(beat(400, {{999900, 60}}, {{1000200, 11}}));
  const auto all = history.since(std::nullopt);

  // Fewer columns than buckets: the same columns.
  EXPECT_EQ(app::reduce_columns(all, 5), all);
  EXPECT_EQ(app::reduce_columns(all, 4096), all);

  // Two buckets: beats 1–2 and 3–5, each a mean over its beats (absent counts 0), the last beat's best prices.
  const auto two = app::reduce_columns(all, 2);
  ASSERT_EQ(two.size(), 2u);
  const ChartColumn& first = *two[0];
  EXPECT_EQ(first.id, 2u);
  EXPECT_EQ(first.time_ms, 0);
  EXPECT_EQ(first.span, 2u);
  EXPECT_EQ(first.bids, (std::vector<PriceSize>{{1000000, 500}, {999900, 50}}));
  EXPECT_EQ(first.asks, (std::vector<PriceSize>{{1000100, 15}}));
  EXPECT_EQ(first.best_bid, 1000000);
  EXPECT_EQ(first.prints, (std::vector<ChartPrint>{{1000100, 12, 1, true}, {1000000, 1, -1, false}}));
  const ChartColumn& second = *two[1];
  EXPECT_EQ(second.id, 5u);
  EXPECT_EQ(second.time_ms, 200);
  EXPECT_EQ(second.span, 3u);
  // 501/3 = 167; (100 + 40 + 60)/3 = 66.7 → 67; asks 30/3, (9 + 11)/3 = 6.7 → 7.
  EXPECT_EQ(second.bids, (std::vector<PriceSize>{{1000000, 167}, {999900, 67}}));
  EXPECT_EQ(second.asks, (std::vector<PriceSize>{{1000100, 10}, {1000200, 7}}));
  EXPECT_EQ(second.best_bid, 999900);
  EXPECT_EQ(second.best_ask, 1000200);
  EXPECT_EQ(second.prints, (std::vector<ChartPrint>{{1000000, 3, -1, false}}));

  // Reducing buckets again weighs each by its beats: the same sizes as one bucket of the five beats.
  const auto one = app::reduce_columns(two, 1);
  const auto direct = app::reduce_columns(all, 1);
  EXPECT_EQ(one.front()->bids, direct.front()->bids);
  EXPECT_EQ(one.front()->span, 5u);
}

TEST(ChartHistory, ReducingSumsTheOrderFlowPerPriceAndSideAndKeepsTheLastDelta) {
  ChartHistory history;
  const auto with_flow = [](std::int64_t time, std::vector<app::orderflow::BeatFlow> flow, std::int64_t cvd,
                            bool reset) {
    ChartColumn column = beat(time, {}, {});
    column.flow = std::move(flow);
    column.cvd = cvd;
    column.cvd_reset = reset;
    return column;
  };
  history.add(with_flow(0, {{1000000, 0, 100, 0, 0, 0}, {1000100, 1, 0, 50, 0, 0}}, 100, false));
  history.add(with_flow(100, {{1000000, 0, 20, 0, 300, 5, 4}}, 0, true));
  history.add(with_flow(200, {{1000000, 1, 7, 0, 0, 0}}, -7, false));
  const auto one = app::reduce_columns(history.since(std::nullopt), 1);
  ASSERT_EQ(one.size(), 1u);
  using app::orderflow::BeatFlow;
  EXPECT_EQ(
      one.front()->flow,
      (std::vector<BeatFlow>{{1000000, 0, 120, 0, 300, 5, 4}, {1000000, 1, 7, 0, 0, 0}, {1000100, 1, 0, 50, 0, 0}}));
  EXPECT_EQ(one.front()->cvd, -7);
  EXPECT_TRUE(one.front()->cvd_reset);
}

TEST(ChartHistory, TheProfileIsTheTradedFlowOfEveryColumnKeptEvenOnceForgotten) {
  ChartHistory history(2);
  const auto with_flow = [](std::vector<app::orderflow::BeatFlow> flow) {
    ChartColumn column = beat(0, {}, {});
    column.flow = std::move(flow);
    return column;
  };
  // Sold into the bid, bought from the ask, traded at no quote; stacked and pulled size is no volume.
  history.add(with_flow({{1000000, 0, 100, 500, 0, 0}, {1000100, 1, 30, 0, 0, 0}}));
  history.add(with_flow({{1000000, 1, 7, 0, 300, 0}, {1000050, 2, 12, 0, 0, 12}}));
  history.add(with_flow({{1000000, 0, 1, 0, 0, 0}, {999900, 0, 0, 800, 0, 0}}));
  ASSERT_EQ(history.size(), 2u);  // the first column is forgotten, its volume stays in the profile
  using Figures = app::orderflow::SessionFigures;
  EXPECT_EQ(history.profile(), (std::vector<std::pair<std::int64_t, Figures>>{
                                   {1000000, {101, 7, 0}}, {1000050, {0, 0, 12}}, {1000100, {0, 30, 0}}}));
  EXPECT_TRUE(ChartHistory().profile().empty());
}

TEST(ChartHistory, ColumnTextIsCompactJsonWithNullsForWhatIsAbsent) {
  ChartColumn column = beat(1765950000123, {{1523400, 1200}, {1523300, 500}}, {}, {{1523500, 200, 1, true}});
  column.id = 7;
  column.vwap = 1523455;
  column.band = app::ChartBand{1600000, 1450000};
  column.flow = {{1523400, 0, 0, 300, 700, 0}, {1523500, 1, 200, 0, 0, 150, 40}};
  column.cvd = -1200;
  column.cvd_reset = true;
  EXPECT_EQ(app::chart_column_json(column),
            R"({"id":7,"time":1765950000123,"span":1,"bids":[[1523400,1200],[1523300,500]],"asks":[],)"
            R"("best_bid":1523400,"best_ask":null,"vwap":1523455,"band":{"up":1600000,"down":1450000},)"
            R"("prints":[[1523500,200,1,1]],"flow":[[1523400,0,0,300,700,0,0],[1523500,1,200,0,0,150,40]],)"
            R"("cvd":-1200,"cvd_reset":true})");
  EXPECT_EQ(app::chart_column_json(ChartColumn{}),
            R"({"id":0,"time":0,"span":1,"bids":[],"asks":[],"best_bid":null,"best_ask":null,"vwap":null,)"
            R"("band":null,"prints":[],"flow":[],"cvd":0,"cvd_reset":false})");
  const auto history = nlohmann::json::parse(app::chart_history_json(100, nullptr, {}));
  EXPECT_EQ(history.dump(), R"({"beat_ms":100,"columns":[],"newest":null,"newest_column":null,"profile":[]})");
  const auto profiled = nlohmann::json::parse(app::chart_history_json(100, nullptr, {}, {{1523400, {300, 200, 10}}}));
  EXPECT_EQ(profiled["profile"].dump(), "[[1523400,300,200,10]]");
  // The newest beat comes whole beside the (reduced) columns.
  const auto with_newest = nlohmann::json::parse(app::chart_history_json(100, &column, {}));
  EXPECT_EQ(with_newest["newest"], 7);
  EXPECT_EQ(with_newest["newest_column"].dump(), nlohmann::json::parse(app::chart_column_json(column)).dump());
  EXPECT_EQ(app::chart_idle_json(12345), R"({"id":12345})");
}

TEST(ChartBeats, ABeatRepeatsItsPredecessorOnlyWithNothingNewInIt) {
  const ChartColumn before = [] {
    ChartColumn c = beat(0, {{1000000, 500}}, {{1000100, 10}}, {{1000100, 5, 1, false}});
    c.vwap = 1000050;
    c.band = app::ChartBand{1100000, 900000};
    return c;
  }();
  const auto changed = [&](auto change) {
    ChartColumn c = before;
    c.id = 2;
    c.time_ms = 100;
    c.prints.clear();
    change(c);
    return c;
  };
  const struct {
    const char* name;
    ChartColumn now;
    bool repeating;
  } cases[] = {
      // Another id and time, and the prints of the beat before: still nothing new.
      {"the same book without prints", changed([](ChartColumn&) {}), true},
      {"a print", changed([](ChartColumn& c) {
         c.prints = {{1000100, 5, 0, false}};
       }),
       false},
      {"a size", changed([](ChartColumn& c) { c.bids[0].size = 501; }), false},
      {"a level more", changed([](ChartColumn& c) {
         c.asks.push_back({1000200, 1});
       }),
       false},
      {"a best price", changed([](ChartColumn& c) { c.best_bid = std::nullopt; }), false},
      {"the VWAP", changed([](ChartColumn& c) { c.vwap = 1000051; }), false},
      {"the band", changed([](ChartColumn& c) { c.band->down = 900100; }), false},
      {"no band", changed([](ChartColumn& c) { c.band = std::nullopt; }), false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(app::repeats(before, c.now), c.repeating);
  }
}

TEST(ChartBeats, RepeatingBeatsAreToldOfAtMostOnceEveryFewBeatsAndAtTheEnd) {
  using Kind = app::ChartSend::Kind;
  struct Beat {
    bool repeating;
    bool shown;
    app::ChartSend sent;
  };
  const app::ChartSend nothing{};
  const auto column = [](std::uint64_t id) { return app::ChartSend{Kind::column, id}; };
  const auto idle = [](std::uint64_t id) { return app::ChartSend{Kind::idle, id}; };
  const struct {
    const char* name;
    std::vector<Beat> beats;  // ids 1, 2, …
    bool shown_at_end;
    app::ChartSend flushed;
  } cases[] = {
      {"every beat new", {{false, true, column(1)}, {false, true, column(2)}, {false, true, column(3)}}, true, nothing},
      {"a quiet stretch: one notice every third beat, the rest at the end",
       {{false, true, column(1)},
        {true, true, nothing},
        {true, true, nothing},
        {true, true, idle(4)},
        {true, true, nothing},
        {true, true, nothing},
        {true, true, idle(7)},
        {true, true, nothing}},
       true,
       idle(8)},
      {"a new column ends the stretch and starts the count again",
       {{false, true, column(1)},
        {true, true, nothing},
        {false, true, column(3)},
        {true, true, nothing},
        {true, true, nothing},
        {true, true, idle(6)}},
       true,
       nothing},
      {"hidden: nothing, and nothing owed when shown again",
       {{false, false, nothing},
        {true, false, nothing},
        {true, false, nothing},
        {true, true, nothing},
        {true, true, nothing},
        {true, true, idle(6)},
        {false, true, column(7)}},
       true,
       nothing},
      {"hidden at the end: nothing flushed", {{false, true, column(1)}, {true, true, nothing}}, false, nothing},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    app::ChartBeatSender sender(3);
    std::uint64_t id = 0;
    for (const auto& b : c.beats) {
      ++id;
      SCOPED_TRACE("beat " + std::to_string(id));
      EXPECT_EQ(sender.on_beat(id, b.repeating, b.shown), b.sent);
    }
    EXPECT_EQ(sender.flush(c.shown_at_end), c.flushed);
    EXPECT_EQ(sender.flush(c.shown_at_end), nothing);  // told once
  }
}

TEST(ChartPrints, AFloodFoldsAndStaysBounded) {
  std::vector<ChartPrint> pending;
  app::add_chart_print(pending, {100, 5, 0, false});
  app::add_chart_print(pending, {100, 7, 0, true});    // same price and tick: folded
  app::add_chart_print(pending, {101, 1, 1, false});   // a new price
  app::add_chart_print(pending, {100, 2, -1, false});  // back, but another tick
  EXPECT_EQ(pending, (std::vector<ChartPrint>{{100, 12, 0, true}, {101, 1, 1, false}, {100, 2, -1, false}}));

  // Distinct prices beyond the bound: one already kept still adds up, a new one is left off the chart.
  pending.clear();
  for (std::size_t i = 0; i < app::chart_prints_per_beat; ++i) {
    app::add_chart_print(pending, {static_cast<std::int64_t>(i), 1, 1, false});
  }
  app::add_chart_print(pending, {5, 10, 1, false});
  app::add_chart_print(pending, {-1, 10, 1, false});
  EXPECT_EQ(pending.size(), app::chart_prints_per_beat);
  EXPECT_EQ(pending[5].size, 11);
}

TEST(ReplyBudget, LetsRepliesThroughUpToItsBytesAndAlwaysOneAtATime) {
  app::ReplyBudget budget(1000);
  std::vector<std::size_t> released;
  const auto note = [&](std::size_t bytes) { released.push_back(bytes); };
  // One reply larger than the budget goes while nothing else is in flight; nothing goes beside it.
  auto huge = budget.take(5000, note);
  ASSERT_TRUE(huge);
  EXPECT_FALSE(budget.take(1));
  huge.reset();
  EXPECT_EQ(released, std::vector<std::size_t>{5000});
  EXPECT_EQ(budget.in_flight(), 0U);

  // Several fit together up to the budget; the lease is held by every copy, and given back by the last.
  auto first = budget.take(600, note);
  auto second = budget.take(400, note);
  ASSERT_TRUE(first && second);
  EXPECT_FALSE(budget.take(1));
  const auto copy = second;
  second.reset();
  EXPECT_FALSE(budget.take(1)) << "a copy still holds its place";
  EXPECT_EQ(budget.in_flight(), 1000U);
  first.reset();
  EXPECT_TRUE(budget.take(600));
  EXPECT_EQ(released, (std::vector<std::size_t>{5000, 600}));
}

// The whole path: frames from a loopback relay → book and trades → one column per beat → get_chart_history.
class ChartPipeline : public AppTest {
 protected:
  nlohmann::json history_of(nlohmann::json since = nullptr, std::optional<std::uint64_t> reduce = {}) {
    const auto outcome = call(app::get_chart_history_command(
        ctx, since.is_null() ? std::nullopt : std::optional(since.get<std::uint64_t>()), reduce));
    EXPECT_TRUE(outcome.has_value());
    return nlohmann::json::parse(outcome->text);
  }
};

TEST_F(ChartPipeline, HistoryRepliesOnTheirWayAreBoundedAndTheRestRefused) {
  for (int beat = 0; beat < 50; ++beat) {
    state->chart.lock()->add(beat_of_book(1'765'950'000'000 + 20 * beat));
  }
  // A budget of two replies: a burst gets two answers held by the page, and the rest refused at once.
  std::size_t one = 0;
  {
    auto chart = state->chart.lock();
    one = app::chart_history_bytes(chart->newest_column().get(), chart->since({}));
  }
  state->chart_replies = std::make_shared<app::ReplyBudget>(2 * one);
  std::vector<app::CommandOutcome> held;
  std::vector<std::string> refused;
  for (int i = 0; i < 10; ++i) {
    auto outcome = call(app::get_chart_history_command(ctx, std::nullopt, std::nullopt));
    if (outcome) {
      EXPECT_LE(outcome->text.size(), one);
      held.push_back(std::move(outcome));
    } else {
      refused.push_back(outcome.error().message);
    }
  }
  EXPECT_EQ(held.size(), 2U);
  ASSERT_EQ(refused.size(), 8U);
  EXPECT_EQ(refused[0],
            "The chart's history is on its way to the page already (0 MiB at most at once): ask again "
            "once it has arrived");
  // Reduced replies are small but count too; once the page has the replies, the next call is answered.
  EXPECT_FALSE(call(app::get_chart_history_command(ctx, std::nullopt, 10)));
  held.clear();
  EXPECT_EQ(state->chart_replies->in_flight(), 0U);
  EXPECT_TRUE(call(app::get_chart_history_command(ctx, std::nullopt, std::nullopt)));
}

TEST_F(ChartPipeline, EveryBeatKeepsTheBookPrintsAndBandAndANewConnectionStartsEmpty) {
  ASSERT_TRUE(call(app::connect_command(ctx, "abat", 10)).has_value());
  ASSERT_TRUE(relay.wait_for_texts(0, 1));
  relay.send_texts(0, {depth_frame(0, 4.50, 300), depth_frame(1, 4.50, 200, "bid", 0, "NSDQ"),
                       depth_frame(2, 4.49, 100), depth_frame(0, 4.52, 400, "ask"), depth_frame(1, 4.5, 1, "ask"),
                       R"({"type":"trade","time":"t1","price":4.51,"size":100,"exchange":"NSDQ"})",
                       R"({"type":"trade","time":"t2","price":4.52,"size":50,"exchange":"NSDQ"})",
                       R"({"type":"trade","time":"t3","price":4.51,"size":20,"exchange":"NSDQ"})",
                       R"({"type":"rt_volume","total_volume":1000,"vwap":4.5123})"});
  state->luld_band.set(
      nlohmann::ordered_json{{"symbol", "ABAT"}, {"limit_up", 4.95}, {"limit_down", 4.05}, {"indicator", nullptr}});
  nlohmann::json all;
  ASSERT_TRUE(eventually([&] {
    all = history_of();
    std::size_t prints = 0;
    std::int64_t hidden = 0;  // the prints took no displayed size: hidden once their window has passed
    for (const auto& column : all["columns"]) {
      prints += column["prints"].size();
      for (const auto& flow : column["flow"]) hidden += flow[5].get<std::int64_t>();
    }
    return prints == 3 && hidden == 170 && all["columns"].back()["vwap"] == 45123 &&
           !all["columns"].back()["band"].is_null();
  }));
  EXPECT_EQ(all["beat_ms"], 20);
  const auto& newest = all["columns"].back();
  EXPECT_EQ(newest["id"], all["newest"]);
  // Venues summed per price, every level kept (the display depth does not cut the chart), locked book as it is.
  EXPECT_EQ(newest["bids"].dump(), "[[45000,500],[44900,100]]");
  EXPECT_EQ(newest["asks"].dump(), "[[45000,1],[45200,400]]");
  EXPECT_EQ(newest["best_bid"], 45000);
  EXPECT_EQ(newest["best_ask"], 45000);
  EXPECT_EQ(newest["band"].dump(), R"({"down":40500,"up":49500})");
  std::vector<nlohmann::json> prints;
  for (const auto& column : all["columns"]) {
    for (const auto& print : column["prints"]) prints.push_back(print);
  }
  // Ticks by the tape's rule: the first print is flat, then up, then down.
  EXPECT_EQ(nlohmann::json(prints).dump(), "[[45100,100,0,0],[45200,50,1,0],[45100,20,-1,0]]");

  // Ids run on one per beat; asking since a column gives only what came after it.
  const auto first_id = all["columns"].front()["id"].get<std::uint64_t>();
  EXPECT_EQ(first_id, 1u);
  std::this_thread::sleep_for(5 * fast_timings.beat);
  const auto later = history_of(all["newest"]);
  ASSERT_FALSE(later["columns"].empty());
  EXPECT_EQ(later["columns"].front()["id"], all["newest"].get<std::uint64_t>() + 1);
  // A reduced history covers the same beats.
  const auto reduced = history_of(nullptr, 2);
  ASSERT_EQ(reduced["columns"].size(), 2u);
  EXPECT_EQ(reduced["columns"][0]["span"].get<std::uint64_t>() + reduced["columns"][1]["span"].get<std::uint64_t>(),
            reduced["newest"].get<std::uint64_t>());

  // Columns reach the page as events only while the chart is shown, and only those that show something new:
  // while the book stands still the page hears, once every ten beats, up to which beat it stood.
  EXPECT_TRUE(handle->events("chart-column").empty());
  EXPECT_TRUE(handle->events("chart-idle").empty());
  ASSERT_TRUE(call(app::set_chart_visible_command(ctx, true)).has_value());
  EXPECT_TRUE(app::SavedSettings::load().display.chart_visible);
  EXPECT_EQ(get_state()["chart_visible"], true);
  // The splitter's place is kept the same way, clamped to the widths a book side can have.
  for (const auto& [asked, kept] : {std::pair{700u, 700}, {10u, app::min_book_width}, {90'000u, app::max_book_width}}) {
    ASSERT_TRUE(call(app::set_book_width_command(ctx, asked)).has_value());
    EXPECT_EQ(app::SavedSettings::load().display.book_width, kept);
    EXPECT_EQ(get_state()["book_width"], kept);
  }
  ASSERT_TRUE(handle->wait_for("chart-idle", 2));
  EXPECT_TRUE(handle->events("chart-column").empty());
  const auto idles = handle->events("chart-idle");
  EXPECT_EQ(idles[1].payload["id"].get<std::uint64_t>() - idles[0].payload["id"].get<std::uint64_t>(), 10u);
  EXPECT_LE(idles[1].payload["id"].get<std::uint64_t>(), history_of()["newest"].get<std::uint64_t>());
  // Every beat is still kept, whether sent or not.
  const auto kept = history_of();
  EXPECT_EQ(kept["columns"].size(), kept["newest"].get<std::size_t>());
  EXPECT_EQ(kept["newest_column"]["bids"].dump(), "[[45000,500],[44900,100]]");
  // A change to the book is sent as a column at its beat.
  relay.send_texts(0, {depth_frame(0, 4.50, 700, "bid", 1)});
  ASSERT_TRUE(handle->wait_for("chart-column", 1));
  const auto column = handle->events("chart-column").back().payload;
  EXPECT_EQ(column["bids"].dump(), "[[45000,900],[44900,100]]");
  EXPECT_GT(column["id"].get<std::uint64_t>(), handle->events("chart-idle").back().payload["id"].get<std::uint64_t>());
  // The end of the feed tells the page of the last beats, so it draws all the history holds.
  std::this_thread::sleep_for(3 * fast_timings.beat);
  ASSERT_TRUE(call(app::disconnect_command(ctx)).has_value());
  const auto ended = history_of();
  ASSERT_TRUE(handle->wait_until([&](const std::vector<Event>& events) {
    for (auto it = events.rbegin(); it != events.rend(); ++it) {
      if (it->name == "chart-idle" || it->name == "chart-column") return it->payload["id"] == ended["newest"];
    }
    return false;
  }));

  // A new connection: a history of its own, from id 1.
  ASSERT_TRUE(call(app::connect_command(ctx, "abat", 10)).has_value());
  nlohmann::json fresh;
  ASSERT_TRUE(eventually([&] {
    fresh = history_of();
    return !fresh["columns"].empty();
  }));
  EXPECT_EQ(fresh["columns"].front()["id"], 1);
  EXPECT_TRUE(fresh["columns"].front()["bids"].empty());
  EXPECT_TRUE(fresh["columns"].front()["prints"].empty());
  std::filesystem::remove(*app::SavedSettings::config_path());
}

}  // namespace
}  // namespace quillmark::test
