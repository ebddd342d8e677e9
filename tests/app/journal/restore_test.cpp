// The picture after a restart: a loopback session journaled, the viewer connected again, and the chart, the tape, the
// volume and VWAP and the large-print sizes back before the live feed goes on; and the rebuild itself, from a journal
// made by hand, beat by beat.

#include "app/journal/restore.hpp"

#include <fstream>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "app/journal/journal_format.hpp"
#include "app/orderflow/orderflow_commands.hpp"
#include "tests/app/journal/journal_fixture.hpp"
#include "tests/app/support/app_fixture.hpp"

namespace quillmark::test {
namespace {

namespace fs = std::filesystem;
using app::journal::Record;
using app::journal::RecordKind;

std::string trade_frame(std::int64_t size, double price = 4.5) {
  return fmt::format(R"({{"type":"trade","time":"t{}","price":{},"size":{},"exchange":"NSDQ"}})", size, price, size);
}

class Restore : public AppTest {};

TEST_F(Restore, AReconnectStartsFromTheJournaledPictureBeforeTheLiveFeedGoesOn) {
  ASSERT_TRUE(call(app::connect_command(ctx, "abat", 15)).has_value());
  ASSERT_TRUE(relay.wait_for_texts(0, 1));
  std::vector<std::string> first = {
      R"({"type":"snapshot","bids":[{"position":0,"price":4.49,"size":300,"exchange":"ARCA"}],"asks":[{"position":0,"price":4.51,"size":200,"exchange":"NSDQ"}]})"};
  for (int i = 0; i < 60; ++i) first.push_back(trade_frame(100 + i % 3));
  first.push_back(R"({"type":"rt_volume","total_volume":123456,"vwap":4.4875})");
  first.push_back(depth_frame(1, 4.48, 900));
  relay.send_texts(0, first);
  ASSERT_TRUE(handle->wait_for("large-print", 60));
  ASSERT_TRUE(handle->wait_until([](const std::vector<Event>& events) {
    return std::any_of(events.begin(), events.end(), [](const Event& e) {
      return e.name == "depth-update" && e.payload["update_count"] == 3 && e.payload["total_volume"] == 123456;
    });
  }));
  const std::size_t first_beats = state->chart.lock()->size();
  const auto first_prints = handle->events("trade-update");
  const auto first_verdicts = handle->events("large-print");
  ASSERT_TRUE(call(app::disconnect_command(ctx)).has_value());

  // The viewer comes back (a restart's connect; the relay sends nothing yet).
  const std::size_t before = handle->events().size();
  ASSERT_TRUE(call(app::connect_command(ctx, "abat", 15)).has_value());
  ASSERT_TRUE(relay.wait_for_texts(1, 1));
  ASSERT_TRUE(handle->wait_for("large-print", 120));
  const auto all = handle->events();
  const std::vector<Event> after(all.begin() + static_cast<std::ptrdiff_t>(before), all.end());
  // The page hears of the connection, then gets the tape back, print by print with the verdicts it had.
  const auto status =
      std::find_if(after.begin(), after.end(), [](const Event& e) { return e.name == "connection-status"; });
  ASSERT_NE(status, after.end());
  std::vector<Event> tape;
  std::copy_if(status, after.end(), std::back_inserter(tape),
               [](const Event& e) { return e.name == "trade-update" || e.name == "large-print"; });
  ASSERT_EQ(tape.size(), 120u);
  for (std::size_t i = 0; i < 60; ++i) {
    EXPECT_EQ(tape[2 * i].raw, first_prints[i].raw) << i;
    EXPECT_EQ(tape[2 * i + 1].raw, first_verdicts[i].raw) << i;
  }
  EXPECT_TRUE(std::none_of(after.begin(), status, [](const Event& e) { return e.name == "trade-update"; }));

  // The chart's history: the first session's beats, the last showing its book; the live beats follow them.
  {
    const auto columns = state->chart.lock()->since(std::nullopt);
    ASSERT_GE(columns.size(), first_beats - 2);
    const auto restored_end = std::find_if(columns.begin(), columns.end(),
                                           [&](const auto& c) { return !c->bids.empty() && c->bids.size() == 2; });
    ASSERT_NE(restored_end, columns.end()) << "a restored beat holds the first session's two bid levels";
    EXPECT_EQ((*restored_end)->bids, (std::vector<PriceSize>{{44900, 300}, {44800, 900}}));
    EXPECT_EQ((*restored_end)->vwap, 44875);
    std::int64_t prints = 0;
    for (const auto& c : columns) {
      for (const auto& p : c->prints) prints += p.size;
    }
    EXPECT_EQ(prints, 60 * 101) << "every restored print on the chart once";
  }
  EXPECT_EQ(LogCapture::matching("Journal of ABAT restored: ").size(), 1u);

  // The live feed goes on from there: the volume figures are the journal's until the relay sends its own, and a
  // print is judged against the restored sizes (60 known, so no longer learning).
  relay.send_texts(1, {depth_frame(0, 4.50, 100), trade_frame(500)});
  ASSERT_TRUE(handle->wait_for("large-print", 121));
  EXPECT_EQ(handle->events("large-print").back().raw, R"({"large":true,"threshold":102,"basis":"p95","prints":60})");
  ASSERT_TRUE(handle->wait_until([](const std::vector<Event>& events) {
    return std::any_of(events.rbegin(), events.rend(), [](const Event& e) {
      return e.name == "depth-update" && e.payload["update_count"] == 1 && e.payload["total_volume"] == 123456 &&
             e.payload["vwap"] == 4.4875;
    });
  }));
}

// The order flow of the columns kept: hidden and beyond-shown volume summed at one price.
std::pair<std::int64_t, std::int64_t> hidden_at(const std::vector<app::ChartColumnPtr>& columns, std::int64_t price) {
  std::pair<std::int64_t, std::int64_t> sums;
  for (const auto& column : columns) {
    for (const auto& flow : column->flow) {
      if (flow.price != price) continue;
      sums.first += flow.hidden;
      sums.second += flow.beyond;
    }
  }
  return sums;
}

TEST_F(Restore, TheSessionsVolumeAtEachPriceTheHiddenSizeAndTheDeltaComeBackAsTheLiveSessionHadThem) {
  ASSERT_TRUE(call(app::set_ladder_columns_command(ctx, {"traded", "flow", "session"})).has_value());
  ASSERT_TRUE(call(app::connect_command(ctx, "abat", 15)).has_value());
  ASSERT_TRUE(relay.wait_for_texts(0, 1));
  relay.send_texts(0,
                   {R"({"type":"snapshot","bids":[{"position":0,"price":4.49,"size":300,"exchange":"ARCA"},)"
                    R"({"position":1,"price":4.48,"size":900,"exchange":"ARCA"}],"asks":[{"position":0,"price":4.51,)"
                    R"("size":200,"exchange":"NSDQ"},{"position":1,"price":4.52,"size":500,"exchange":"NSDQ"}]})"});
  ASSERT_TRUE(handle->wait_until([](const std::vector<Event>& events) {
    return std::any_of(events.begin(), events.end(),
                       [](const Event& e) { return e.name == "depth-update" && e.payload["update_count"] == 4; });
  }));
  // A buy that lifts 150 of the ask (its decrease comes with it), a sell of 1,000 into a bid showing 300 (hidden
  // size: no decrease follows), and a print inside the spread, an up-tick for the delta.
  relay.send_texts(0, {trade_frame(150, 4.51), depth_frame(0, 4.51, 50, "ask", 1, "NSDQ"), trade_frame(1000, 4.49),
                       trade_frame(40, 4.50)});
  const auto settled = [&](const std::vector<Event>&) {
    return hidden_at(state->chart.lock()->since(std::nullopt), 44900).first == 1000 &&
           state->volume_delta.lock()->value() == -810;
  };
  ASSERT_TRUE(handle->wait_until(settled));
  // The trader starts the delta again, and a buy of 20 follows.
  ASSERT_TRUE(call(app::reset_cvd_command(ctx)).has_value());
  relay.send_texts(0, {trade_frame(20, 4.51)});
  ASSERT_TRUE(handle->wait_until([&](const std::vector<Event>& events) {
    return std::any_of(events.begin(), events.end(),
                       [](const Event& e) { return e.name == "cvd-update" && e.payload["cvd"] == 20; });
  }));
  const auto session = [&](std::int64_t price) { return state->attribution.lock()->session(price); };
  const std::vector<std::int64_t> prices = {45100, 44900, 45000, 44800};
  std::vector<app::orderflow::SessionFigures> live;
  for (const auto price : prices) live.push_back(session(price));
  ASSERT_EQ(live[0], (app::orderflow::SessionFigures{0, 170, 0}));
  ASSERT_EQ(live[1], (app::orderflow::SessionFigures{1000, 0, 0}));
  const auto live_profile = state->chart.lock()->profile();
  const auto live_hidden = hidden_at(state->chart.lock()->since(std::nullopt), 44900);
  ASSERT_EQ(live_hidden, (std::pair<std::int64_t, std::int64_t>{1000, 700}));
  ASSERT_TRUE(call(app::disconnect_command(ctx)).has_value());

  // The viewer comes back: before the relay sends anything, the session column's figures, the chart's profile,
  // its hidden-size marks and the delta are the live session's.
  const std::size_t before = handle->events().size();
  ASSERT_TRUE(call(app::connect_command(ctx, "abat", 15)).has_value());
  for (std::size_t i = 0; i < prices.size(); ++i) EXPECT_EQ(session(prices[i]), live[i]) << prices[i];
  EXPECT_EQ(state->chart.lock()->profile(), live_profile);
  EXPECT_EQ(hidden_at(state->chart.lock()->since(std::nullopt), 44900), live_hidden);
  EXPECT_EQ(state->volume_delta.lock()->value(), 20) << "from the trader's reset on";
  {
    const auto restored = state->chart.lock()->since(std::nullopt);
    EXPECT_EQ(std::count_if(restored.begin(), restored.end(), [](const auto& c) { return c->cvd_reset; }), 1)
        << "the reset marked where it was";
  }
  const auto said = LogCapture::matching("Journal of ABAT restored: ");
  ASSERT_EQ(said.size(), 1u);
  EXPECT_NE(said[0].message.find("the session's volume at 3 prices"), std::string::npos) << said[0].message;

  // The page hears the delta it had, and the first live beat is marked with the gap without a viewer.
  ASSERT_TRUE(relay.wait_for_texts(1, 1));
  ASSERT_TRUE(handle->wait_until([&](const std::vector<Event>& events) {
    return std::any_of(events.begin() + static_cast<std::ptrdiff_t>(before), events.end(),
                       [](const Event& e) { return e.name == "cvd-update" && e.payload["cvd"] == 20; });
  }));
  const auto columns = state->chart.lock()->since(std::nullopt);
  const auto gaps = std::count_if(columns.begin(), columns.end(), [](const auto& c) { return c->gap_ms > 0; });
  EXPECT_EQ(gaps, 1) << "the restart's gap, once";

  // Live prints go on from there: a sell at the bid adds to the restored figures.
  relay.send_texts(1, {R"({"type":"snapshot","bids":[{"position":0,"price":4.49,"size":300,"exchange":"ARCA"}],)"
                       R"("asks":[{"position":0,"price":4.51,"size":50,"exchange":"NSDQ"}]})"});
  ASSERT_TRUE(handle->wait_until([&](const std::vector<Event>& events) {
    return std::any_of(events.begin() + static_cast<std::ptrdiff_t>(before), events.end(),
                       [](const Event& e) { return e.name == "depth-update" && e.payload["update_count"] == 2; });
  }));
  relay.send_texts(1, {trade_frame(100, 4.49)});
  ASSERT_TRUE(handle->wait_until([&](const std::vector<Event>& events) {
    return std::any_of(events.begin() + static_cast<std::ptrdiff_t>(before), events.end(),
                       [](const Event& e) { return e.name == "cvd-update" && e.payload["cvd"] == -80; });
  }));
  EXPECT_EQ(session(44900), (app::orderflow::SessionFigures{1100, 0, 0}));
}

TEST_F(Restore, NothingIsRestoredWithoutAJournalOfToday) {
  ASSERT_TRUE(call(app::connect_command(ctx, "MSFT", 15)).has_value());
  ASSERT_TRUE(relay.wait_for_texts(0, 1));
  EXPECT_TRUE(handle->events("trade-update").empty());
  EXPECT_EQ(state->chart.lock()->since(std::nullopt).size() <= 2, true) << "only the live beats so far";
  EXPECT_TRUE(LogCapture::matching("Journal of MSFT restored").empty());
}

// 2027-01-04 10:00:00 New York.
constexpr std::int64_t ten = 1'799'074'800'000'000;
constexpr std::int64_t second = 1'000'000;

TEST(RestorePicture, ABeatForEveryGridPointWhileAConnectionRanAndNoneInTheGaps) {
  TempDir dir;
  const auto path = app::journal::journal_file(dir.path(), "ABAT", "2027-01-04");
  fs::create_directories(path.parent_path());
  const std::vector<Record> records = {
      {ten, RecordKind::connection_start, "{}"},
      {ten, RecordKind::relay_session, ""},
      {ten + 10, RecordKind::relay_frame,
       R"({"type":"snapshot","bids":[{"position":0,"price":10,"size":100}],"asks":[]})"},
      {ten + 250'000, RecordKind::relay_frame, trade_frame(7, 10.0)},
      {ten + 450'000, RecordKind::luld_frame,
       R"({"type":"Luld","data":{"symbol":"ABAT","limit_up":11,"limit_down":9}})"},
      {ten + 500'000, RecordKind::connection_end, ""},
      // A gap of 10 s without a viewer, then another connection for half a second.
      {ten + 10 * second, RecordKind::connection_start, "{}"},
      {ten + 10 * second, RecordKind::relay_session, ""},
      {ten + 10 * second + 1, RecordKind::relay_frame, R"({"type":"rt_volume","total_volume":5,"vwap":10.5})"},
      {ten + 10 * second + 450'000, RecordKind::relay_frame, trade_frame(9, 10.1)},
  };
  std::ofstream(path, std::ios::binary) << app::journal::encode_file_header("ABAT", "2027-01-04")
                                        << app::journal::encode_chunk(records);

  // Read at 10:00:11, the window reaching back past both connections.
  const auto restored = app::journal::restore_picture(dir.path(), "ABAT", ten + 11 * second);
  ASSERT_TRUE(restored);
  ASSERT_TRUE(*restored);
  const auto& picture = **restored;
  std::vector<std::int64_t> times;
  for (const auto& c : picture.columns) times.push_back(c.time_ms - ten / 1000);
  // Beats at 0..400 ms of the first connection (the one at 500 ms is its end), 0..400 ms of the second and the one
  // after its last record (the journal ends there: the beat that would have shown that print).
  EXPECT_EQ(times, (std::vector<std::int64_t>{0, 100, 200, 300, 400, 10000, 10100, 10200, 10300, 10400, 10500}));
  EXPECT_EQ(picture.columns[10].prints, (std::vector<app::ChartPrint>{{101000, 9, 0, false}}));
  EXPECT_TRUE(picture.columns[0].bids.empty()) << "the beat at the start came before the snapshot";
  EXPECT_EQ(picture.columns[1].bids, (std::vector<PriceSize>{{100000, 100}}));
  EXPECT_EQ(picture.columns[3].prints, (std::vector<app::ChartPrint>{{100000, 7, 0, false}}));
  EXPECT_EQ(picture.columns[4].band, std::nullopt) << "the band came at 450 ms, after the beat at 400";
  EXPECT_EQ(picture.band["limit_up"], 11);
  EXPECT_TRUE(picture.columns[5].bids.empty()) << "a new connection starts from an empty book";
  EXPECT_EQ(picture.columns[5].gap_ms, 9600) << "after 9.6 s without a viewer since the beat at 400 ms";
  EXPECT_EQ(std::count_if(picture.columns.begin(), picture.columns.end(), [](const auto& c) { return c.gap_ms > 0; }),
            1);
  EXPECT_EQ(picture.columns[5].band, std::nullopt) << "and without a band, until its feed sends one";
  EXPECT_EQ(picture.columns[9].vwap, 105000);
  EXPECT_EQ(picture.prints.size(), 2u);
  EXPECT_EQ(picture.total_volume, 5);
  EXPECT_EQ(picture.journal_end_us, ten + 10 * second + 450'000);

  // Read at 10:00:40 with a 30 s window: only the second connection's beats are in it.
  const auto later = app::journal::restore_picture(dir.path(), "ABAT", ten + 40 * second, 30 * second);
  ASSERT_TRUE(later && *later);
  EXPECT_EQ((**later).columns.size(), 6u);
  EXPECT_EQ((**later).prints.size(), 1u);

  // Another day, or another symbol: nothing.
  EXPECT_FALSE(*app::journal::restore_picture(dir.path(), "ABAT", ten + 86400 * second));
  EXPECT_FALSE(*app::journal::restore_picture(dir.path(), "MSFT", ten + 11 * second));
}

TEST(RestorePicture, TheDeltaGoesOnFromTheSessionsStartWithItsResetsAndTheEarlyPrintsByTheTickRule) {
  TempDir dir;
  const auto path = app::journal::journal_file(dir.path(), "ABAT", "2027-01-04");
  fs::create_directories(path.parent_path());
  const std::int64_t open = ten - 30 * 60 * second;  // 09:30
  const std::string book = R"({"type":"snapshot","bids":[{"position":0,"price":10,"size":500}],)"
                           R"("asks":[{"position":0,"price":10.02,"size":500}]})";
  // Before the open, read for its prints alone: 10.01 (no tick yet: neither), an up-tick to 10.02 (bought), down-ticks
  // to 10.01 (sold, though inside the spread) and 10.00 (sold).
  const std::vector<Record> early = {
      {open - 60 * second, RecordKind::connection_start, "{}"},
      {open - 60 * second, RecordKind::relay_session, ""},
      {open - 59 * second, RecordKind::relay_frame, book},
      {open - 50 * second, RecordKind::relay_frame, trade_frame(70, 10.01)},
      {open - 40 * second, RecordKind::relay_frame, trade_frame(100, 10.02)},
      {open - 35 * second, RecordKind::relay_frame, trade_frame(25, 10.01)},
      {open - 30 * second, RecordKind::relay_frame, trade_frame(40, 10.0)},
  };
  // Played whole from its snapshot: a sell at the bid before the open and after it, the trader's reset, a buy.
  const std::vector<Record> late = {
      {open - 2 * second, RecordKind::book_snapshot, book},
      {open - second, RecordKind::relay_frame, trade_frame(5, 10.0)},
      {open + second, RecordKind::relay_frame, trade_frame(50, 10.0)},
      {open + 2 * second, RecordKind::delta_reset, ""},
      {open + 3 * second, RecordKind::relay_frame, trade_frame(30, 10.02)},
      {open + 4 * second, RecordKind::relay_frame, R"({"type":"rt_volume","total_volume":9,"vwap":10})"},
  };
  // The early stretch in many chunks (a chunk a record, then volume figures), so that it is read in parts side by
  // side and played back in order.
  std::ofstream out(path, std::ios::binary);
  out << app::journal::encode_file_header("ABAT", "2027-01-04");
  for (const auto& record : early) out << app::journal::encode_chunk({record});
  for (int i = 0; i < 100; ++i) {
    out << app::journal::encode_chunk({{open - 29 * second + i * 250'000, RecordKind::relay_frame,
                                        fmt::format(R"({{"type":"rt_volume","total_volume":{},"vwap":10}})", i + 1)}});
  }
  out << app::journal::encode_chunk(late);
  out.close();
  struct Case {
    bool reset_at_open;
    std::int64_t before_reset;         // the delta on the beat before the trader's reset
    std::vector<std::int64_t> resets;  // ms after the open of the beats marked
  };
  for (const Case& c : {Case{false, 100 - 25 - 40 - 5 - 50, {2000}}, Case{true, -50, {0, 2000}}}) {
    // The chart's window from 09:29:59, inside the second chunk; nothing more read in full.
    const auto restored = app::journal::restore_picture(dir.path(), "ABAT", open + 5 * second, 6 * second, 100,
                                                        app::orderflow::VolumeDelta({}, c.reset_at_open), 0);
    ASSERT_TRUE(restored && *restored);
    const auto& picture = **restored;
    EXPECT_EQ(picture.session_start_us, open - 60 * second);
    EXPECT_EQ(picture.volume_delta.value(), 30) << "the trader's reset, then a buy of 30";
    std::vector<std::int64_t> resets;
    std::int64_t before_reset = 0;
    for (const auto& column : picture.columns) {
      const std::int64_t at = column.time_ms - open / 1000;
      if (column.cvd_reset) resets.push_back(at);
      if (at == 1900) before_reset = column.cvd;
    }
    EXPECT_EQ(resets, c.resets) << c.reset_at_open;
    EXPECT_EQ(before_reset, c.before_reset) << c.reset_at_open;
    // The session's volume from its start: the early prints by the tick rule (the first of them unsided), the
    // later ones by the quotes.
    using Figures = app::orderflow::SessionFigures;
    const auto at = [&](std::int64_t price) {
      const auto found = picture.session.find(price);
      return found == picture.session.end() ? Figures{} : found->second;
    };
    EXPECT_EQ(at(100100), (Figures{25, 0, 70}));
    EXPECT_EQ(at(100200), (Figures{0, 130, 0}));
    EXPECT_EQ(at(100000), (Figures{95, 0, 0}));
    EXPECT_EQ(picture.total_volume, 9);
  }
}

// A replay's seeks share the prints-only stretch's checkpoints: whether they were left by the seeks before (in any
// order) or read at the replay's start, or made for another delta filter, a seek rebuilds what a restore without
// them rebuilds at that moment.
TEST(RestorePicture, ASeekFromTheCheckpointsRebuildsWhatAFreshRestoreDoesAtAnyMomentInAnyOrder) {
  TempDir dir;
  const auto path = app::journal::journal_file(dir.path(), "ABAT", "2027-01-04");
  fs::create_directories(path.parent_path());
  const auto book = [](double bid, double ask) {
    return fmt::format(R"({{"type":"snapshot","bids":[{{"position":0,"price":{},"size":500}}],)"
                       R"("asks":[{{"position":0,"price":{},"size":500}}]}})",
                       bid, ask);
  };
  // 700 one-second chunks, one snapshot in ten: prints moving up and down (by the tick rule and by the quotes),
  // sizes a filter tells apart, a gap without a viewer, the trader's reset.
  constexpr int seconds = 700;
  std::ofstream out(path, std::ios::binary);
  out << app::journal::encode_file_header("ABAT", "2027-01-04");
  for (int s = 0; s < seconds; ++s) {
    const std::int64_t at = ten + s * second;
    const double bid = 10.0 + 0.01 * ((s * 7) % 5);
    std::vector<Record> chunk;
    if (s == 0 || s == 305) {
      chunk.push_back({at, RecordKind::connection_start, "{}"});
      chunk.push_back({at, RecordKind::relay_session, ""});
      chunk.push_back({at + 1, RecordKind::relay_frame, book(bid, bid + 0.02)});
    } else if (s % 10 == 0) {
      chunk.push_back({at, RecordKind::book_snapshot, book(bid, bid + 0.02)});
    }
    if (s == 300) {
      chunk.push_back({at + 2, RecordKind::connection_end, ""});
      out << app::journal::encode_chunk(chunk);
      continue;
    }
    if (s > 300 && s < 305) continue;
    if (s == 420) chunk.push_back({at + 3, RecordKind::delta_reset, ""});
    chunk.push_back({at + 100'000, RecordKind::relay_frame,
                     fmt::format(R"({{"type":"depth","position":0,"operation":1,"side":"bid","price":{},)"
                                 R"("size":{},"exchange":"ARCA"}})",
                                 bid, 100 + s % 7 * 100)});
    chunk.push_back({at + 300'000, RecordKind::relay_frame, trade_frame(10 + s % 13 * 10, bid + 0.01 * (s % 3))});
    chunk.push_back({at + 600'000, RecordKind::relay_frame, trade_frame(10 + s % 11 * 10, bid + 0.02 * (s % 2))});
    chunk.push_back({at + 900'000, RecordKind::relay_frame,
                     fmt::format(R"({{"type":"rt_volume","total_volume":{},"vwap":10.0{}}})", 100 * s, s % 10)});
    out << app::journal::encode_chunk(chunk);
  }
  out.close();
  const std::int64_t window = 60 * second;
  const auto delta = [](std::optional<std::int64_t> min_size) {
    return app::orderflow::VolumeDelta({min_size, std::nullopt}, false);
  };
  // A seek's restore at `moment`: the chart's window up to the snapshot at or before it.
  const auto seek = [&](app::journal::JournalReader& reader, std::int64_t moment, std::optional<std::int64_t> min_size,
                        app::journal::EarlyCheckpoints* checkpoints) {
    const std::int64_t from = reader.chunks()[*reader.seek_chunk(moment)].header.first_time_us;
    return app::journal::restore_picture(reader, "ABAT", from, window, 100, delta(min_size), 0, from, checkpoints);
  };
  struct Case {
    const char* name;
    bool read_at_start;
    std::vector<std::pair<int, std::optional<std::int64_t>>> moments;  // seconds into the day, the filter
  };
  const std::vector<Case> cases = {
      {"late, back, forward again", false, {{650, {}}, {80, {}}, {333, {}}, {699, {}}, {129, {}}, {640, {}}}},
      {"forward step by step", false, {{70, {}}, {140, {}}, {200, {}}, {450, {}}, {520, {}}}},
      {"read at the start", true, {{699, {}}, {64, {}}, {310, {}}, {425, {}}}},
      {"another filter, then back", false, {{600, {}}, {600, 60}, {250, 60}, {600, {}}, {310, {}}}},
  };
  for (const auto& c : cases) {
    auto reader = app::journal::JournalReader::open(path);
    ASSERT_TRUE(reader);
    app::journal::EarlyCheckpoints checkpoints;
    if (c.read_at_start) app::journal::keep_early_checkpoints(*reader, "ABAT", delta({}), checkpoints);
    for (const auto& [s, min_size] : c.moments) {
      const std::int64_t moment = ten + s * second + 450'000;
      auto fresh = app::journal::JournalReader::open(path);
      ASSERT_TRUE(fresh);
      const auto expected = seek(*fresh, moment, min_size, nullptr);
      const auto got = seek(*reader, moment, min_size, &checkpoints);
      ASSERT_TRUE(expected && got) << c.name << " at " << s;
      const auto where = fmt::format("{} at {} s", c.name, s);
      EXPECT_EQ(got->session, expected->session) << where;
      EXPECT_EQ(got->earlier_profile, expected->earlier_profile) << where;
      EXPECT_EQ(got->volume_delta.value(), expected->volume_delta.value()) << where;
      EXPECT_EQ(got->columns, expected->columns) << where;
      EXPECT_EQ(got->total_volume, expected->total_volume) << where;
      EXPECT_EQ(got->vwap, expected->vwap) << where;
      EXPECT_EQ(got->session_start_us, expected->session_start_us) << where;
      EXPECT_EQ(got->journal_end_us, expected->journal_end_us) << where;
      EXPECT_EQ(got->prints.size(), expected->prints.size()) << where;
    }
    // Checkpoints every 64 chunks of the stretch read, and no more.
    EXPECT_GT(checkpoints.size(), 0u) << c.name;
    EXPECT_LE(checkpoints.size(), reader->chunks().size() / app::journal::EarlyCheckpoints::every) << c.name;
  }
}

}  // namespace
}  // namespace quillmark::test
