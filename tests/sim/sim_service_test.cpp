// The real service on a loopback port, spoken to over WebSocket: what it sends decodes with the
// viewer's own decoder to the records the market model meant; keys, faults and stopping behave.

#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <fstream>

#include <nlohmann/json.hpp>

#include "tests/sim/sim_support.hpp"

namespace quillmark::relay_sim {
namespace {

using namespace sim_testing;
using std::chrono::milliseconds;

// A second L2Feed with the same symbol, seed and options regenerates the events the service should
// send, so frame i can be checked against event i. This works only while both sides get identical
// settings and next() is called exactly once per frame.
TEST(SimService, RelayFramesDecodeToTheIntendedRecords) {
  for (const char* symbol : {"ABAT", "QXYZ"}) {
    SCOPED_TRACE(symbol);
    const ServerOptions options = fast_options();
    RunningSim sim(options);
    auto client = subscribed(sim.port(), "/api/ws/l2", symbol);
    const auto frames = read_frames(*client, 3000);
    ASSERT_EQ(frames.size(), 3000u);

    L2Feed intended(symbol, options.seed, options.l2);
    simdjson::dom::parser parser;
    std::map<std::size_t, int> kinds;  // variant index → count
    for (std::size_t i = 0; i < frames.size(); ++i) {
      ASSERT_EQ(frames[i].kind, ProbeFrame::Kind::Text);
      const RelayMessage decoded = decode_relay_message(parser, frames[i].data);
      expect_decoded_as(decoded, intended.next().event, i);
      ++kinds[decoded.index()];
      // The ASSERTs inside expect_decoded_as return only from that helper, so the loop has to look
      // for a failure itself. Without this stop, one mismatch would be followed by a report for
      // nearly every later frame.
      if (::testing::Test::HasFailure()) {
        FAIL() << "first mismatch: " << frames[i].data;
      }
    }
    // Everything the relay sends turns up: the snapshot, company, volume, trades, pings, status notes.
    EXPECT_TRUE(std::holds_alternative<SnapshotMessage>(decode_relay_message(parser, frames[0].data)));
    // The default-built messages serve only for their index(), so the test doesn't hard-code
    // variant positions. A kind that never came is missing from the map, and operator[] then
    // yields 0, which fails the check.
    for (const RelayMessage& kind :
         {RelayMessage{DepthUpdate{}}, RelayMessage{TradeUpdate{}}, RelayMessage{RtVolumeUpdate{}},
          RelayMessage{CompanyInfo{}}, RelayMessage{PingMessage{}}, RelayMessage{StatusMessage{}}}) {
      EXPECT_GT(kinds[kind.index()], 0) << "no message of variant index " << kind.index();
    }
  }
}

// Bands and pings share this feed. The locally built LuldFeed decides which of the two each frame
// has to be, so a ping in place of a band fails as well.
TEST(SimService, LuldFramesCarryTheIntendedBands) {
  const ServerOptions options = fast_options();
  RunningSim sim(options);
  auto client = subscribed(sim.port(), "/api/ws/luld", "AAPL");
  const auto frames = read_frames(*client, 25);
  LuldFeed intended("AAPL", options.seed, options.luld);
  int bands = 0;
  for (std::size_t i = 0; i < frames.size(); ++i) {
    const auto json = nlohmann::json::parse(frames[i].data);
    const TimedEvent event = intended.next();
    if (const auto* band = std::get_if<LuldBandEvent>(&event.event)) {
      ASSERT_EQ(json.at("type"), "Luld") << frames[i].data;
      const auto& data = json.at("data");
      EXPECT_EQ(data.at("symbol"), band->symbol);
      // The limits have to travel as JSON numbers, not strings. They are then compared exactly,
      // which holds only if the text carries enough digits to give back the same double.
      EXPECT_TRUE(data.at("limit_up").is_number());
      EXPECT_EQ(data.at("limit_up").get<double>(), band->limit_up);
      EXPECT_EQ(data.at("limit_down").get<double>(), band->limit_down);
      EXPECT_EQ(data.at("indicator"), band->indicator);
      ++bands;
    } else {
      // Comparing parsed values leaves spacing and key order out of the check.
      EXPECT_EQ(json, nlohmann::json::parse(R"({"type":"Ping"})")) << frames[i].data;
    }
  }
  EXPECT_GE(bands, 1);
  EXPECT_EQ(nlohmann::json::parse(frames[0].data).at("data").at("indicator"), "A");
}

TEST(SimService, RequiredKeyRefusesTheUpgradeWith401) {
  ServerOptions options = fast_options();
  // The key mixes characters that have a meaning in a query string, a space and a non-ASCII
  // letter, so it matches only if client encoding and server decoding agree.
  options.api_key = "s3cr3t+&=/é key";
  RunningSim sim(options);
  const std::string origin = "ws://127.0.0.1:" + std::to_string(sim.port());
  // The viewer's own URL building, so the key survives its encoding.
  const auto target_of = [&](const std::string& url) { return url.substr(origin.size()); };
  struct Case {
    std::string target;
    int status;
  };
  // Refused with 401 are no key, a key that is only the beginning of the right one, and a key
  // whose last letter differs in case. The right key opens both feeds, while an unknown path
  // answers 404 even with it.
  for (const Case& c : {Case{"/api/ws/l2", 401}, Case{"/api/ws/l2?api_key=s3cr3t", 401},
                        Case{target_of(url_with_api_key(origin + "/api/ws/l2", std::string("s3cr3t+&=/é keY"))), 401},
                        Case{target_of(url_with_api_key(origin + "/api/ws/l2", options.api_key)), 101},
                        Case{target_of(url_with_api_key(origin + "/api/ws/luld", options.api_key)), 101},
                        Case{target_of(url_with_api_key(origin + "/api/ws/l3", options.api_key)), 404}}) {
    ProbeClient client;
    EXPECT_EQ(client.open("127.0.0.1", sim.port(), c.target), c.status) << c.target;
    // Only an upgraded connection can carry a subscription; for the refused cases the status is
    // the whole result.
    if (c.status == 101) {
      client.send_text(subscribe_message("ABAT"));
      const ProbeFrame first = client.read(std::chrono::seconds(5));
      EXPECT_EQ(first.kind, ProbeFrame::Kind::Text) << c.target;
    }
  }
}

TEST(SimService, CloseAndStallFaultsAfterNFrames) {
  struct Case {
    FaultSettings faults;
    bool closes;
  };
  // The first number closes the connection after that many frames and the second stalls it. The
  // other one is 0 in each case, which leaves that fault off: the stalling case still has to
  // deliver its 25 frames.
  for (const Case& c : {Case{{25, 0, 0.0}, true}, Case{{0, 25, 0.0}, false}}) {
    SCOPED_TRACE(c.closes ? "close" : "stall");
    ServerOptions options = fast_options();
    options.faults = c.faults;
    RunningSim sim(options);
    auto client = subscribed(sim.port(), "/api/ws/l2", "ABAT");
    // Getting all 25 shows that the fault doesn't come early; the read after it shows that it
    // doesn't come late.
    EXPECT_EQ(read_frames(*client, 25).size(), 25u);
    const ProbeFrame after = client->read(milliseconds(400));
    if (c.closes) {
      EXPECT_EQ(after.kind, ProbeFrame::Kind::Closed) << after.data;
    } else {
      // Stalled: nothing comes, yet the connection is alive and answers a ping.
      EXPECT_EQ(after.kind, ProbeFrame::Kind::Timeout) << after.data;
      EXPECT_TRUE(client->ping(std::chrono::seconds(2)));
      // Still quiet after the ping: answering it must not set the feed going again.
      EXPECT_EQ(client->read(milliseconds(200)).kind, ProbeFrame::Kind::Timeout);
    }
  }
}

// Garbage is inserted between real frames and never replaces one. The intended feed therefore
// advances only on frames that are not garbage, and any lost or altered real frame puts the
// comparison out of step.
TEST(SimService, GarbageIsMixedInWithoutDisturbingTheRealFrames) {
  ServerOptions options = fast_options();
  options.faults.garbage_ratio = 0.3;
  RunningSim sim(options);
  auto client = subscribed(sim.port(), "/api/ws/l2", "ABAT");
  const auto frames = read_frames(*client, 3000);
  L2Feed intended("ABAT", options.seed, options.l2);
  simdjson::dom::parser parser;
  int garbage = 0;
  int binary = 0;
  for (std::size_t i = 0; i < frames.size(); ++i) {
    // Real relay frames are text, so a binary one counts as garbage without being decoded.
    if (frames[i].kind == ProbeFrame::Kind::Binary) {
      ++garbage;
      ++binary;
      continue;
    }
    const RelayMessage decoded = decode_relay_message(parser, frames[i].data);
    if (is_noise(decoded)) {
      ++garbage;
      continue;
    }
    expect_decoded_as(decoded, intended.next().event, i);
    if (::testing::Test::HasFailure()) {
      FAIL() << "first mismatch: " << frames[i].data;
    }
  }
  // Of 3000 frames about 900 should be garbage; the tolerance accepts roughly 750 to 1050.
  EXPECT_NEAR(garbage / 3000.0, 0.3, 0.05);
  EXPECT_GT(binary, 0);
}

TEST(SimService, AnythingButASubscribeGetsAStatusNoteAndThenTheSubscriptionWorks) {
  RunningSim sim(fast_options());
  ProbeClient client;
  ASSERT_EQ(client.open("127.0.0.1", sim.port(), "/api/ws/l2"), 101);
  simdjson::dom::parser parser;
  // Three ways to be wrong: valid JSON with another action, text that isn't JSON, and a subscribe
  // with an empty symbol. Each has to be answered while the connection stays usable for the next.
  for (const char* wrong : {R"({"action":"hello"})", "not json", R"({"action":"subscribe","symbol":""})"}) {
    client.send_text(wrong);
    const ProbeFrame note = client.read(std::chrono::seconds(5));
    EXPECT_TRUE(std::holds_alternative<StatusMessage>(decode_relay_message(parser, note.data))) << note.data;
  }
  client.send_text(subscribe_message("ABAT"));
  // The next frame being the snapshot also shows that each wrong message got a single note, with
  // none left over.
  const ProbeFrame first = client.read(std::chrono::seconds(5));
  EXPECT_TRUE(std::holds_alternative<SnapshotMessage>(decode_relay_message(parser, first.data))) << first.data;
}

TEST(SimService, WriteTimesNumberEveryDepthRecordAndPrecedeItsArrival) {
  const std::string path = ::testing::TempDir() + "sim_write_times_" + std::to_string(::getpid()) + ".txt";
  ServerOptions options = fast_options();
  // The limit gives the feed a known last record, so the reading loop can end and the file can be
  // checked for completeness.
  options.l2.depth_limit = 3000;
  options.write_times_path = path;
  RunningSim sim(options);
  using WallClock = std::chrono::system_clock;
  const auto ns = [](WallClock::time_point t) {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(t.time_since_epoch()).count();
  };

  // Read until every record has come, noting after each frame the records so far and the wall clock.
  const std::int64_t subscribed_at = ns(WallClock::now());
  // The clock was read before subscribing, so it can't be later than the start of the feed. The
  // lower bound on write times below depends on that order.
  auto client = subscribed(sim.port(), "/api/ws/l2", "ABAT");
  simdjson::dom::parser parser;
  // With a 40-row snapshot followed by two depth updates this holds totals 40, 41 and 42, each
  // with its arrival time.
  std::vector<std::pair<std::uint64_t, std::int64_t>> arrivals;  // (records through this frame, arrival ns)
  std::uint64_t records = 0;
  std::uint64_t snapshot_rows = 0;
  while (records < options.l2.depth_limit) {
    const ProbeFrame frame = client->read(std::chrono::seconds(5));
    ASSERT_EQ(frame.kind, ProbeFrame::Kind::Text) << "after " << records << " records: " << frame.data;
    const std::int64_t arrived = ns(WallClock::now());
    const RelayMessage decoded = decode_relay_message(parser, frame.data);
    // Each snapshot row counts as one record, just like a single depth update; trades, pings and
    // notes aren't numbered and add no arrival.
    if (const auto* snapshot = std::get_if<SnapshotMessage>(&decoded)) {
      snapshot_rows = snapshot->inserts.size();
      records += snapshot_rows;
    } else if (std::holds_alternative<DepthUpdate>(decoded)) {
      records += 1;
    } else {
      continue;
    }
    arrivals.emplace_back(records, arrived);
  }
  ASSERT_GT(snapshot_rows, 0u);
  client.reset();
  sim.stop();  // the subscription's lines are in the file once it has closed

  std::ifstream in(path);
  ASSERT_TRUE(in) << path;
  std::string header;
  std::getline(in, header);
  EXPECT_EQ(header, "# conn 1 ABAT");
  std::uint64_t next = 1;
  std::int64_t previous = 0;
  std::uint64_t first = 0;
  std::uint64_t count = 0;
  std::int64_t at = 0;
  while (in >> first >> count >> at) {
    SCOPED_TRACE("records " + std::to_string(first) + " +" + std::to_string(count));
    // A line "1 40 t" covers records 1 to 40, so the following line has to start at 41. A gap or a
    // repeat stops the test here.
    ASSERT_EQ(first, next) << "records are numbered from 1, each once, in order";
    ASSERT_GT(count, 0u);
    next = first + count;
    EXPECT_GE(at, previous);
    previous = at;
    // Written before the client had the frame that ends with the last of them...
    const std::uint64_t last = first + count - 1;
    // Totals only grow, so the first entry reaching `last` is the frame that completed this group
    // of records.
    const auto carrier = std::find_if(arrivals.begin(), arrivals.end(), [&](const auto& a) { return a.first >= last; });
    ASSERT_NE(carrier, arrivals.end());
    EXPECT_LE(at, carrier->second);
    // ...and not before the feed had them due: depth messages are paced at the rate after the snapshot,
    // and go at most a millisecond early.
    const double due_s = last > snapshot_rows ? static_cast<double>(last - snapshot_rows - 1) / options.l2.rate : 0.0;
    // At 20,000 records a second the first one after the snapshot is due at 0 s and the 2,001st at
    // 2,000 / 20,000 = 0.1 s. Snapshot rows are due at once, and the branch for them also keeps
    // the unsigned subtraction from wrapping.
    EXPECT_GE(at, subscribed_at + static_cast<std::int64_t>(due_s * 1e9) - 1'000'000);
  }
  // Extraction stops at the end of the file and at a malformed number alike; only the first sets
  // eof.
  EXPECT_TRUE(in.eof()) << "every line is \"first count unix_ns\"";
  EXPECT_EQ(next - 1, options.l2.depth_limit) << "the file accounts for every record the client counted";
  std::remove(path.c_str());
}

TEST(SimService, StoppingClosesEveryConnectionAndReturns) {
  RunningSim sim(fast_options());
  auto streaming = subscribed(sim.port(), "/api/ws/l2", "ABAT");
  ProbeClient waiting;  // upgraded, not subscribed yet
  ASSERT_EQ(waiting.open("127.0.0.1", sim.port(), "/api/ws/luld"), 101);
  EXPECT_EQ(read_frames(*streaming, 10).size(), 10u);
  sim.stop();  // returns only once run() has returned
  for (ProbeClient* client : {&waiting, streaming.get()}) {
    ProbeFrame frame;
    // Frames sent before the stop may still be on their way, so text is skipped until something
    // else comes. A timeout also ends the loop and then fails the check.
    do {
      frame = client->read(std::chrono::seconds(5));
    } while (frame.kind == ProbeFrame::Kind::Text);
    EXPECT_EQ(frame.kind, ProbeFrame::Kind::Closed) << frame.data;
  }
}

}  // namespace
}  // namespace quillmark::relay_sim
