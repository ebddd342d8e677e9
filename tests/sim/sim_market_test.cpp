// The simulated market without sockets: reproducible from a seed, a book that a viewer's row-keyed
// book mirrors exactly, prices inside the LULD band, volume that adds up, pings, limits, faults,
// access rules and recordings.

#include <algorithm>
#include <cmath>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <regex>
#include <set>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "src/book.hpp"
#include "src/ws_protocol.hpp"
#include "tests/sim/sim_support.hpp"
#include "tools/relay-sim/access.hpp"
#include "tools/relay-sim/encode.hpp"
#include "tools/relay-sim/faults.hpp"
#include "tools/relay-sim/feed.hpp"
#include "tools/relay-sim/recording.hpp"

namespace quillmark::relay_sim {
namespace {

// Renders the first count events as text, each with its feed time in front, so that comparing two
// results compares timing and content at once. std::to_string keeps six decimals, so times are
// compared to the microsecond.
std::vector<std::string> encoded_l2(const std::string& symbol, std::uint64_t seed, const L2Settings& settings,
                                    int count) {
  L2Feed feed(symbol, seed, settings);
  std::vector<std::string> texts;
  for (int i = 0; i < count; ++i) {
    const TimedEvent event = feed.next();
    texts.push_back(std::to_string(event.at) + " " + encode_event(event.event, json_string(symbol)));
  }
  return texts;
}

TEST(SimMarket, SameSeedGivesTheSameFeedsAndOtherSeedsOrSymbolsDoNot) {
  L2Settings settings;
  settings.rate = 500;
  settings.trade_rate = 20;
  const auto abat = encoded_l2("ABAT", 5, settings, 5000);
  EXPECT_EQ(abat, encoded_l2("ABAT", 5, settings, 5000));
  EXPECT_NE(abat, encoded_l2("ABAT", 6, settings, 5000));
  EXPECT_NE(encoded_l2("QXYZ", 5, settings, 5000), encoded_l2("QXYW", 5, settings, 5000));

  LuldSettings luld{0.5, 5.0};
  LuldFeed first("ABAT", 5, luld);
  LuldFeed second("ABAT", 5, luld);
  for (int i = 0; i < 2000; ++i) {
    const TimedEvent a = first.next();
    const TimedEvent b = second.next();
    // Exact equality of doubles is meant: two feeds with equal seeds run the same arithmetic, so
    // even the last bit of each time has to agree.
    ASSERT_EQ(a.at, b.at);
    ASSERT_EQ(encode_event(a.event, ""), encode_event(b.event, ""));
  }
}

TEST(SimMarket, KnownSymbolsHaveTheirCompanyOthersAPlainOneAndEightToTwelveVenues) {
  EXPECT_EQ(profile_for("ABAT", 1).company, (CompanyInfo{"AMERICAN BATTERY TECHNOLOGY", "Basic Materials", "Mining"}));
  EXPECT_EQ(profile_for("QXYZ", 1).company, (CompanyInfo{"QXYZ (simulated)", "Simulated", "Common Stock"}));
  const auto plain = profile_for("QXYZ", 1);
  // Prices here are whole cents, so a symbol without a profile of its own starts between 5 and 150
  // dollars.
  EXPECT_GE(plain.reference_cents, 500);
  EXPECT_LE(plain.reference_cents, 15'000);

  std::set<std::size_t> counts;
  for (const char* symbol : {"ABAT", "AAPL", "QXYZ", "ZZZZ", "MSFT", "F", "T", "KO"}) {
    for (std::uint64_t seed = 1; seed <= 8; ++seed) {
      const auto venues = venues_for(symbol, seed);
      EXPECT_GE(venues.size(), 8u);
      EXPECT_LE(venues.size(), 12u);
      // A set drops duplicates, so equal sizes mean that no venue is listed twice.
      EXPECT_EQ(std::set<std::string>(venues.begin(), venues.end()).size(), venues.size()) << "a venue twice";
      counts.insert(venues.size());
    }
  }
  // The 64 pairs of symbol and seed can give five different counts, 8 to 12, and at least three of
  // them have to turn up.
  EXPECT_GT(counts.size(), 2u) << "the number of venues should depend on symbol and seed";
}

// Applies every depth record to the project's own book and, whenever the model owes no row messages,
// compares the two row by row. Also checks what a trader would find odd: gaps in the row numbers,
// rows out of price order, a crossed book, unknown venues, fractions of a cent.
void check_book_mirrors_model(const std::string& symbol, std::uint64_t seed) {
  // The ASSERT macros below return from this helper only, so a failure for one symbol still lets
  // the caller go on to the next; the trace says which symbol failed.
  SCOPED_TRACE(symbol);
  L2Settings settings;
  settings.rate = 1000;
  settings.trade_rate = 20;
  settings.rows = 20;
  L2Feed feed(symbol, seed, settings);
  const auto venues = venues_for(symbol, seed);
  L2Book book(symbol);
  std::set<double> best_bids;
  int checks = 0;
  for (int i = 0; i < 100'000; ++i) {
    TimedEvent event = feed.next();
    if (auto* snapshot = std::get_if<SnapshotEvent>(&event.event)) {
      // Snapshot rows go through the same apply_update as single depth records, so the book has
      // one way of changing and starts out empty.
      for (auto& row : snapshot->bids) book.apply_update(row);
      for (auto& row : snapshot->asks) book.apply_update(row);
    } else if (auto* depth = std::get_if<DepthUpdate>(&event.event)) {
      book.apply_update(*depth);
    } else {
      continue;
    }
    // One change to the model can take several row messages. Until the last of them is out, the
    // viewer's book lags behind and a comparison would fail for no good reason, so the event is
    // applied but not checked.
    if (!feed.settled()) {
      continue;
    }
    ++checks;
    for (const Side side : {Side::Bid, Side::Ask}) {
      const auto& rows = side == Side::Bid ? book.bids() : book.asks();
      const auto model = feed.book().rows(side);
      // Equal sizes here, together with finding every position from 0 up in the loop below, prove
      // that the row numbers have no gaps and that no stale row is left: a model of 20 rows must
      // match keys 0 to 19 exactly.
      ASSERT_EQ(rows.size(), model.size()) << "event " << i;
      ASSERT_GE(rows.size(), 1u);
      ASSERT_LE(rows.size(), 20u);
      for (std::size_t position = 0; position < model.size(); ++position) {
        const auto found = rows.find(static_cast<std::int32_t>(position));
        ASSERT_NE(found, rows.end()) << "row " << position << " missing at event " << i;
        ASSERT_EQ(found->second, model[position]) << "row " << position << " at event " << i;
        ASSERT_GT(found->second.size, 0);
        ASSERT_NE(std::find(venues.begin(), venues.end(), found->second.exchange), venues.end());
        // Multiplying by 100 can miss the whole cent by a rounding error, as 1.1 * 100 does, so
        // the check allows a few units in the last place. A price of 1.105 gives about 110.5 and
        // fails.
        ASSERT_DOUBLE_EQ(std::round(found->second.price * 100.0), found->second.price * 100.0);
        if (position > 0) {
          const double previous = rows.at(static_cast<std::int32_t>(position - 1)).price;
          if (side == Side::Bid) {
            // Equal neighbours pass, because several rows may quote the same price; only a bid
            // better than the row before it is out of order.
            ASSERT_LE(found->second.price, previous) << "bids out of order at event " << i;
          } else {
            ASSERT_GE(found->second.price, previous) << "asks out of order at event " << i;
          }
        }
      }
    }
    // Both optionals can be dereferenced because each side was just found to have at least one
    // row. The comparison is strict, so a locked book, with bid equal to ask, fails as well.
    ASSERT_LT(*book.best_bid(), *book.best_ask()) << "crossed at event " << i;
    best_bids.insert(*book.best_bid());
  }
  // Guards against a run that passes because the feed hardly ever settled and the comparisons
  // above were skipped.
  EXPECT_GT(checks, 5'000);
  EXPECT_GT(best_bids.size(), 3u) << "the price should walk";
  EXPECT_GE(aggregate(book.bids(), 15, true).size(), 4u) << "a ladder needs several price levels";
}

TEST(SimMarket, ViewerBookMirrorsTheModelRowByRow) {
  check_book_mirrors_model("ABAT", 3);
  check_book_mirrors_model("AAPL", 4);
  check_book_mirrors_model("QXYZ", 5);
}

TEST(SimMarket, EachTradeIsFollowedByTheVolumeAndVwapItMakes) {
  L2Settings settings;
  settings.rate = 200;
  settings.trade_rate = 5;
  // The session starts at 09:59:58, two seconds before the hour, so the printed clock has to carry
  // through seconds, minutes and hours early in the run.
  settings.session_start_ms = 9 * 3'600'000 + 59 * 60'000 + 58'000;  // crosses 10:00:00
  L2Feed feed("ABAT", 9, settings);
  std::optional<RtVolumeUpdate> volume;
  // Holds a print until the volume update that accounts for it arrives. It is set by a trade and
  // cleared by the update, so finding it set at a trade, or empty at a later update, means the
  // strict alternation is broken.
  std::optional<TradeUpdate> trade;
  double value = 0.0;
  std::string last_time = "09:59:58";
  const std::regex clock(R"(\d\d:\d\d:\d\d)");
  int trades = 0;
  for (int i = 0; i < 50'000; ++i) {
    TimedEvent event = feed.next();
    if (auto* print = std::get_if<TradeUpdate>(&event.event)) {
      ASSERT_FALSE(trade) << "two trades without a volume update between them";
      ASSERT_TRUE(std::regex_match(print->time, clock)) << print->time;
      // Comparing the times as text works because every field has two digits, as the pattern has
      // just confirmed. It holds only while the run stays within one day.
      ASSERT_GE(print->time, last_time);
      last_time = print->time;
      ASSERT_GT(print->size, 0);
      trade = *print;
      ++trades;
    } else if (auto* update = std::get_if<RtVolumeUpdate>(&event.event)) {
      // The first update comes before any print and carries the day's earlier volume. Its vwap
      // times its volume gives the traded value from which the later updates are recomputed.
      if (!volume) {
        ASSERT_FALSE(trade);
        value = update->vwap * update->total_volume;  // the day so far, before the first print
      } else {
        ASSERT_TRUE(trade) << "a volume update without a trade";
        // With 1,000 shares at a vwap of 2.00 the value is 2,000; a print of 100 at 2.20 adds 220,
        // so the next update must show 1,100 shares and a vwap of 2,220 / 1,100, about 2.0182.
        value += trade->price * static_cast<double>(trade->size);
        ASSERT_EQ(update->total_volume, volume->total_volume + static_cast<double>(trade->size));
        // The volume above must match exactly, since whole share counts are exact in a double. The
        // vwap gets a small tolerance because value is rebuilt from a quotient and summed over
        // many prints.
        ASSERT_NEAR(update->vwap, value / update->total_volume, 2e-4);
      }
      volume = *update;
      trade.reset();
    }
  }
  EXPECT_GT(trades, 500);
  EXPECT_GT(last_time, "10:00:00");
}

TEST(SimMarket, LuldBandsFollowTheTiers) {
  struct Case {
    std::int64_t reference;
    bool tier1;
    BandCents band;
  };
  // The band is the reference plus or minus a rounded distance. For 287 that is 20 %, 57.4 rounded
  // to 57, giving 230 and 344; for 2315 it is 10 %, 231.5 rounded up to 232. The pair 300 and 301
  // pins the edge between the two rates. At 50 the distance is 15 cents, and at 10 it is 75 %, 7.5
  // rounded up to 8.
  for (const Case& c : {Case{287, false, {230, 344}}, Case{18984, true, {18035, 19933}},
                        Case{2315, false, {2083, 2547}}, Case{300, false, {240, 360}}, Case{301, false, {271, 331}},
                        Case{50, false, {35, 65}}, Case{10, false, {2, 18}}}) {
    const BandCents band = luld_band(c.reference, c.tier1);
    EXPECT_EQ(band.limit_down, c.band.limit_down) << c.reference;
    EXPECT_EQ(band.limit_up, c.band.limit_up) << c.reference;
  }
}

// The relay and LULD feeds of one symbol and seed share the price walk, so every print lies inside
// the band in force when it happened.
TEST(SimMarket, EveryTradeLiesInsideTheLuldBandInForce) {
  for (const char* symbol : {"ABAT", "AAPL", "QXYZ"}) {
    SCOPED_TRACE(symbol);
    L2Settings settings;
    // Low rates keep four hours of feed time affordable. Two trades a second over 14,400 seconds
    // come to about 28,800, which leaves room above the 20,000 demanded at the end.
    settings.rate = 5;
    settings.trade_rate = 2;
    L2Feed relay(symbol, 21, settings);
    LuldFeed luld(symbol, 21, LuldSettings{5.0, 30.0});
    std::vector<std::pair<double, LuldBandEvent>> bands;
    // All bands are collected first, in time order, so that each trade can look up its own by
    // binary search.
    for (TimedEvent event = luld.next(); event.at < 4 * 3600.0; event = luld.next()) {
      if (auto* band = std::get_if<LuldBandEvent>(&event.event)) {
        EXPECT_EQ(band->symbol, symbol);
        // The first band of the feed is marked A and each later one B.
        EXPECT_EQ(band->indicator, bands.empty() ? "A" : "B");
        bands.emplace_back(event.at, *band);
      }
    }
    int trades = 0;
    for (TimedEvent event = relay.next(); event.at < 4 * 3600.0; event = relay.next()) {
      if (auto* trade = std::get_if<TradeUpdate>(&event.event)) {
        // upper_bound finds the first band that starts after the trade, and the one before it is
        // in force. With bands at 0, 30 and 60 seconds, a trade at exactly 30 gets the band of 30.
        // This relies on a band being there no later than the first trade.
        auto in_force = std::prev(std::upper_bound(bands.begin(), bands.end(), event.at,
                                                   [](double t, const auto& band) { return t < band.first; }));
        ASSERT_GT(trade->price, in_force->second.limit_down) << "at " << event.at;
        ASSERT_LT(trade->price, in_force->second.limit_up) << "at " << event.at;
        ++trades;
      }
    }
    EXPECT_GT(trades, 20'000);
  }
}

TEST(SimMarket, PingsAndStatusKeepTheirBeatAndTheDepthLimitIsExact) {
  L2Settings settings;
  settings.rate = 100;
  settings.trade_rate = 3;
  settings.ping_interval = 1.0;
  settings.status_interval = 7.0;
  settings.depth_limit = 500;
  L2Feed feed("ABAT", 2, settings);
  std::vector<double> pings;
  std::vector<double> statuses;
  std::uint64_t records = 0;
  double last_data = 0.0;
  for (TimedEvent event = feed.next(); event.at < 20.0; event = feed.next()) {
    if (std::holds_alternative<PingEvent>(event.event)) {
      pings.push_back(event.at);
    } else if (std::holds_alternative<StatusEvent>(event.event)) {
      statuses.push_back(event.at);
    } else if (auto* snapshot = std::get_if<SnapshotEvent>(&event.event)) {
      // Each row of the snapshot counts as one depth record towards the limit, just like a later
      // single update.
      records += snapshot->bids.size() + snapshot->asks.size();
    } else {
      records += std::holds_alternative<DepthUpdate>(event.event) ? 1 : 0;
      // Trades and volume updates move this time too, so the check below shows that they also stop
      // once the depth limit is reached.
      last_data = event.at;
    }
  }
  // Whole-second intervals are exact in a double, so the times can be compared without tolerance.
  // The loop ends before 20 seconds, which leaves 19 pings and, at every 7 seconds, two statuses.
  // Both go on long after the data has ended.
  EXPECT_EQ(pings, (std::vector<double>{1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18, 19}));
  EXPECT_EQ(statuses, (std::vector<double>{7, 14}));
  EXPECT_EQ(records, 500u);
  EXPECT_EQ(feed.depth_records(), 500u);
  // At 100 records a second, 500 records last about 5 seconds; the sixth allows for random
  // spacing.
  EXPECT_LT(last_data, 6.0) << "nothing but keep-alives after the limit";
}

TEST(SimFaults, GarbageNeverDecodesToARecordOrABand) {
  // The zeros switch closing and stalling off, so only the garbage share of 0.25 is at work.
  FaultPlan plan({0, 0, 0.25}, 77);
  simdjson::dom::parser parser;
  int binary = 0;
  for (int i = 0; i < 3000; ++i) {
    const GarbageFrame frame = plan.garbage();
    if (frame.binary) {
      ++binary;
      continue;
    }
    EXPECT_TRUE(sim_testing::is_noise(decode_relay_message(parser, frame.data))) << frame.data;
    // With exceptions off, text that is not JSON yields a discarded value instead of a throw. It
    // is not an object, so the chain of checks below stops before it looks up a field.
    const auto json = nlohmann::json::parse(frame.data, nullptr, false);
    const bool band = json.is_object() && json.contains("type") && json["type"] == "Luld" && json.contains("data");
    EXPECT_FALSE(band) << frame.data;
  }
  EXPECT_GT(binary, 0);

  // Garbage is the given share of all frames sent.
  int garbage = 0;
  for (int real = 0; real < 20'000; ++real) {
    // Several garbage frames may come before one real frame. For a quarter of all frames to be
    // garbage there must be one for every three real ones, so 20,000 real frames bring about
    // 6,667.
    while (plan.garbage_next()) {
      ++garbage;
    }
  }
  EXPECT_NEAR(garbage / (garbage + 20'000.0), 0.25, 0.02);
}

TEST(SimFaults, CloseAndStallComeAfterTheirFrameCounts) {
  struct Case {
    FaultSettings settings;
    std::uint64_t sends;
    FrameFate then;
  };
  // The first number is the frame count before a close, the second the count before a stall, and 0
  // means never. When both are set the smaller count wins: 5 and 2 stall after two frames, 2 and 5
  // close after two.
  for (const Case& c : {Case{{3, 0, 0}, 3, FrameFate::Close}, Case{{0, 4, 0}, 4, FrameFate::Stall},
                        Case{{5, 2, 0}, 2, FrameFate::Stall}, Case{{2, 5, 0}, 2, FrameFate::Close},
                        Case{{0, 0, 0}, 1000, FrameFate::Send}}) {
    FaultPlan plan(c.settings, 1);
    std::uint64_t sends = 0;
    // The fate is asked before each send and sent() advances the count. The cap of 1,000 ends the
    // loop for the plan without faults, whose fate stays Send.
    while (plan.fate() == FrameFate::Send && sends < 1000) {
      plan.sent();
      ++sends;
    }
    EXPECT_EQ(sends, c.sends);
    EXPECT_EQ(plan.fate(), c.then);
  }
}

TEST(SimAccess, PathsAndKeysDecideTheUpgrade) {
  struct Case {
    const char* target;
    std::optional<std::string> key;
    unsigned status;
  };
  // Without a configured key any query is accepted. With one, the api_key value is
  // percent-decoded, a plus standing for a space, and must then match in full and in case; the
  // parameter's name is case-sensitive too. The path is judged before the key, so an unknown path
  // gives 404 even when the key is missing.
  for (const Case& c : {
           Case{"/api/ws/l2", std::nullopt, 101},
           Case{"/api/ws/luld?api_key=anything", std::nullopt, 101},
           Case{"/api/ws/l2?api_key=K", "K", 101},
           Case{"/api/ws/luld?x=1&api_key=K", "K", 101},
           Case{"/api/ws/l2?api_key=a%2Bb%26c%20d", "a+b&c d", 101},
           Case{"/api/ws/l2?api_key=a+b", "a b", 101},
           Case{"/api/ws/l2", "K", 401},
           Case{"/api/ws/l2?api_key=", "K", 401},
           Case{"/api/ws/l2?api_key", "K", 401},
           Case{"/api/ws/l2?api_key=k", "K", 401},
           Case{"/api/ws/l2?api_key=KK", "K", 401},
           Case{"/api/ws/l2?API_KEY=K", "K", 401},
           Case{"/api/ws/l2/", std::nullopt, 404},
           Case{"/api/ws/L2", std::nullopt, 404},
           Case{"/", "K", 404},
       }) {
    const Admission admission = admit(c.target, c.key);
    EXPECT_EQ(admission.status, c.status) << c.target;
    EXPECT_EQ(admission.endpoint.has_value(), c.status == 101) << c.target;
  }
  EXPECT_EQ(admit("/api/ws/luld", std::nullopt).endpoint, Endpoint::Luld);
}

TEST(SimAccess, OnlyASubscribeMessageNamesASymbol) {
  struct Case {
    const char* frame;
    std::optional<std::string> symbol;
  };
  // The order of the fields does not matter, but the symbol must be a string that is neither empty
  // nor too long; the long one here has 33 letters. Text that is not a JSON object yields no
  // symbol rather than an error.
  for (const Case& c :
       {Case{R"({"action":"subscribe","symbol":"ABAT"})", "ABAT"},
        Case{R"({"symbol":"ABAT","action":"subscribe"})", "ABAT"}, Case{R"({"action":"pong"})", std::nullopt},
        Case{R"({"action":"subscribe"})", std::nullopt}, Case{R"({"action":"subscribe","symbol":5})", std::nullopt},
        Case{R"({"action":"subscribe","symbol":""})", std::nullopt},
        Case{R"({"action":"subscribe","symbol":"ABCDEFGHIJKLMNOPQRSTUVWXYZABCDEFG"})", std::nullopt},
        Case{R"(["subscribe","ABAT"])", std::nullopt}, Case{"subscribe ABAT", std::nullopt}}) {
    EXPECT_EQ(subscribed_symbol(c.frame), c.symbol) << c.frame;
  }
}

TEST(SimRecording, FramesSurviveTheFileAndReplayPicksOneConnection) {
  // The process id in the name keeps test processes that run at the same time from writing to each
  // other's file.
  const auto path = (std::filesystem::temp_directory_path() /
                     ("quillmark-sim-recording-test-" + std::to_string(::getpid()) + ".jsonl"))
                        .string();
  // The third frame holds a line break, quotes, a backslash and non-ASCII letters. The file keeps
  // one frame per line, so these must be escaped on writing and restored on reading.
  const std::vector<RecordedFrame> frames{
      {1, "/api/ws/l2", "ABAT", 0.0, R"({"type":"snapshot","bids":[],"asks":[]})"},
      {2, "/api/ws/luld", "ABAT", 0.001, R"({"type":"Luld","data":{"symbol":"ABAT"}})"},
      {1, "/api/ws/l2", "ABAT", 0.25, "line\nbreak \"quoted\" \\ \u00e9\u20ac"},
      {3, "/api/ws/l2", "TSLA", 0.5, R"({"type":"Ping"})"},
  };
  {
    // The inner block destroys the writer before the file is read back, so nothing is left in its
    // buffer.
    RecordingWriter writer(path);
    for (const auto& frame : frames) writer.write(frame);
  }
  EXPECT_EQ(read_recording(path), frames);

  // Connection 1 carried ABAT on this path, so its frames 0 and 2 come back in order, without
  // those of connection 3.
  EXPECT_EQ(frames_for(frames, "/api/ws/l2", "ABAT"), (std::vector<RecordedFrame>{frames[0], frames[2]}));
  EXPECT_EQ(frames_for(frames, "/api/ws/l2", "TSLA"), (std::vector<RecordedFrame>{frames[3]}));
  // Nobody recorded NVDA, so the path's first connection stands in for it, whatever its symbol.
  // Only a path that was never recorded gives an empty result.
  EXPECT_EQ(frames_for(frames, "/api/ws/l2", "NVDA"), (std::vector<RecordedFrame>{frames[0], frames[2]}));
  EXPECT_EQ(frames_for(frames, "/api/ws/luld", "NVDA"), (std::vector<RecordedFrame>{frames[1]}));
  EXPECT_TRUE(frames_for(frames, "/api/ws/other", "ABAT").empty());

  std::ofstream(path, std::ios::app) << "{\"conn\":1,\"path\":\"/api/ws/l2\"}\n";
  try {
    (void)read_recording(path);
    ADD_FAILURE() << "a line without its fields should be refused";
  } catch (const std::runtime_error& error) {
    EXPECT_NE(std::string(error.what()).find(":5:"), std::string::npos) << error.what();
  }
  std::filesystem::remove(path);
}

TEST(SimClock, ClockTextWrapsAroundMidnight) {
  EXPECT_EQ(clock_text(0), "00:00:00");
  // Milliseconds are cut off, not rounded: 999 of them still show second 00.
  EXPECT_EQ(clock_text(9 * 3'600'000 + 30 * 60'000 + 999), "09:30:00");
  // One day is 86,400,000 ms, so a second more shows 00:00:01, and a second before zero shows the
  // last second of the day before.
  EXPECT_EQ(clock_text(86'400'000 + 1'000), "00:00:01");
  EXPECT_EQ(clock_text(-1'000), "23:59:59");
}

}  // namespace
}  // namespace quillmark::relay_sim
