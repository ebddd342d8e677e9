// The depth publisher and the three forwarding tasks: run alone on their queues where the order of
// sources matters, and through a loopback relay where the whole path matters.

#include <cmath>
#include <limits>

#include "app/depth_publisher.hpp"
#include "app/forwarding.hpp"
#include "src/runtime/queue.hpp"
#include "src/runtime/watch.hpp"
#include "tests/app/app_fixture.hpp"

namespace quillmark::test {
namespace {

// Builds an insert at the given position on the bid side; `ask` is its twin. Records with the same
// price but different exchanges are how the tests make one level with several venues.
DepthUpdate bid(int position, double price, std::int64_t size, std::string exchange = "ARCA") {
  return DepthUpdate{std::move(exchange), price, size, position, Side::Bid, DepthOperation::Insert};
}
DepthUpdate ask(int position, double price, std::int64_t size, std::string exchange = "ARCA") {
  return DepthUpdate{std::move(exchange), price, size, position, Side::Ask, DepthOperation::Insert};
}

// The payload is filled with values that are hard to write as JSON: the limits of the integer
// types, very large and very small doubles, and text with quotes, a backslash, control characters
// and a non-ASCII letter.
TEST(DepthUpdateJson, IsValidJsonThatReadsBackToTheSameValues) {
  app::DepthUpdatePayload payload;
  payload.bids = {AggregatedLevel{0.1, 9223372036854775807, {{"A\"B\\C\x01\n\u00e9", 5}, {"", -3}}}};
  payload.asks = {AggregatedLevel{1e21, 0, {}}, AggregatedLevel{5e-324, 1, {{"X", 1}}}};
  payload.spread = -0.0;
  // best_ask is left unset on purpose, so that the check below sees an empty value come out as
  // null.
  payload.best_bid = 1.0;
  payload.update_count = 18446744073709551615u;
  // JSON has no way to write NaN or infinity, and printing them as they are would make the whole
  // payload unreadable to the page.
  payload.metrics = PublishMetrics{std::numeric_limits<double>::quiet_NaN(), std::numeric_limits<double>::infinity(),
                                   -1e-7, 4294967295u, 0};
  payload.total_volume = 123456789.125;
  payload.vwap = 2.0 / 3.0;

  const auto text = app::depth_update_json(payload);
  const auto parsed = nlohmann::ordered_json::parse(text);  // throws on invalid JSON
  EXPECT_EQ(parsed["bids"][0]["exchanges"][0][0], "A\"B\\C\x01\n\u00e9");
  EXPECT_EQ(parsed["bids"][0]["total_size"], 9223372036854775807);
  EXPECT_EQ(parsed["bids"][0]["price"].get<double>(), 0.1);
  // Doubles are compared exactly, so the text must carry enough digits to give back the same
  // value, even for 5e-324, the smallest positive double.
  EXPECT_EQ(parsed["asks"][0]["price"].get<double>(), 1e21);
  EXPECT_EQ(parsed["asks"][1]["price"].get<double>(), 5e-324);
  EXPECT_EQ(parsed["best_ask"], nullptr);
  EXPECT_EQ(parsed["update_count"].get<std::uint64_t>(), 18446744073709551615u);
  EXPECT_EQ(parsed["pressure"], nullptr) << "a value JSON cannot carry becomes null";
  EXPECT_EQ(parsed["pressure_z"], nullptr);
  EXPECT_EQ(parsed["cumulative_delta"].get<double>(), -1e-7);
  EXPECT_EQ(parsed["upticks"], 4294967295u);
  EXPECT_EQ(parsed["vwap"].get<double>(), 2.0 / 3.0);
  // Integral doubles keep their point, as the page has always seen them.
  EXPECT_NE(text.find(R"("best_bid":1.0,)"), std::string::npos) << text;
  // This has to look at the text, because -0.0 and 0.0 compare equal once parsed, just as 1.0 and
  // 1 do.
  EXPECT_NE(text.find(R"("spread":-0.0,)"), std::string::npos) << text;
  EXPECT_NE(text.find(R"("total_volume":123456789.125,)"), std::string::npos) << text;
}

// The depth task alone, on a queue the test fills.
class Publisher : public AppTest {
 protected:
  // Starts the task with the receiving ends while the fixture keeps the sending ends, so the
  // stream stays open until a test drops `tx`. State that a test wants in place from the first
  // beat, such as the beat length, must be set before this call.
  void start() {
    auto [depth_tx, depth_rx] = runtime::make_queue<DepthUpdate>(1000);
    auto [stop_tx, stop_rx] = runtime::make_watch(false);
    tx.emplace(std::move(depth_tx));
    stop.emplace(std::move(stop_tx));
    task = rt.spawn(app::ws_depth_background(handle, state, std::move(depth_rx), std::move(stop_rx)));
  }

  // Records are sent one after another, each send finished before the next, so they reach the
  // queue in the order given. A failed send ends only this helper, not the test that called it.
  void push(std::vector<DepthUpdate> updates) {
    for (auto& update : updates) ASSERT_TRUE(run(rt, tx->send(std::move(update))));
  }

  void TearDown() override {
    // The task is empty when a test never called start(). Joining after the cancel makes sure that
    // the task has ended before the objects it works on are torn down.
    if (task) {
      task->cancel();
      run(rt, task->join());
    }
  }

  // These are optional because they are made only in start(), and because emptying `tx` is how a
  // test ends the stream.
  std::optional<runtime::Sender<DepthUpdate>> tx;
  std::optional<runtime::WatchSender> stop;
  std::optional<runtime::TaskHandle> task;
};

TEST_F(Publisher, PublishesTheWholePictureOncePerBeatWithTheKeysInOrder) {
  // The depth counts price levels after the venues have been merged: the four bids below make
  // three levels, and a depth of 2 drops the one at 9.98.
  state->depth.set(2);
  state->total_volume.set(1500.0);
  state->vwap.set(12.34);
  start();
  push({bid(0, 10.0, 100), bid(1, 9.99, 200, "NSDQ"), bid(2, 9.98, 50), bid(3, 10.0, 300, "EDGX"), ask(0, 10.02, 400),
        ask(1, 10.05, 100)});
  // A beat may fall between two records and publish part of the picture, so the test waits for the
  // payload that has counted all six.
  ASSERT_TRUE(handle->wait_until([](const std::vector<Event>& all) {
    return !all.empty() && all.back().payload["update_count"] == 6;
  }));
  const auto payload = handle->events("depth-update").back().payload;

  std::vector<std::string> keys;
  for (const auto& [key, value] : payload.items()) keys.push_back(key);
  EXPECT_EQ(keys, (std::vector<std::string>{"bids", "asks", "spread", "best_bid", "best_ask", "update_count", "pressure",
                                            "pressure_z", "cumulative_delta", "upticks", "downticks", "total_volume",
                                            "vwap"}));
  // ARCA's 100 and EDGX's 300 at 10.0 become one level of 400, with the larger venue first
  // although it arrived later.
  EXPECT_EQ(payload["bids"].dump(),
            R"([{"price":10.0,"total_size":400,"exchanges":[["EDGX",300],["ARCA",100]]},{"price":9.99,"total_size":200,"exchanges":[["NSDQ",200]]}])");
  EXPECT_EQ(payload["asks"].size(), 2u);
  EXPECT_EQ(payload["best_bid"], 10.0);
  EXPECT_EQ(payload["best_ask"], 10.02);
  // 10.02 - 10.0 is not exactly 0.02 in doubles, so this check needs a tolerance.
  EXPECT_NEAR(payload["spread"].get<double>(), 0.02, 1e-12);
  EXPECT_EQ(payload["update_count"], 6);
  EXPECT_EQ(payload["pressure_z"], nullptr);
  EXPECT_EQ(payload["total_volume"], 1500.0);
  EXPECT_EQ(payload["vwap"], 12.34);
}

TEST_F(Publisher, AnIdleBookPublishesNothing) {
  start();
  // Nothing can be waited for when no event should come, so the test lets ten beats pass and then
  // looks.
  std::this_thread::sleep_for(10 * fast_timings.beat);
  EXPECT_TRUE(handle->events("depth-update").empty());
}

TEST_F(Publisher, FiveHundredRecordsBetweenTwoBeatsMakeExactlyOnePublish) {
  // A beat long enough that the whole burst is queued and applied between two of its ticks.
  state->timings.beat = 400ms;
  start();
  // Waiting for the publish of this first record places the burst just after a beat, with nearly
  // the whole 400 ms left to queue and apply it.
  push({bid(0, 10.0, 1)});
  ASSERT_TRUE(handle->wait_for("depth-update", 1));
  EXPECT_EQ(handle->events("depth-update").back().payload["update_count"], 1);

  std::vector<DepthUpdate> burst;
  // The bids go down from 9.0 and the asks go up from 12.0, so the book never crosses. All 500
  // records fit in the queue of 1000.
  for (int i = 0; i < 500; ++i) burst.push_back(i % 2 ? ask(i, 11.0 + i, 1) : bid(i, 9.0 - i / 1000.0, 1));
  push(std::move(burst));
  ASSERT_TRUE(handle->wait_for("depth-update", 2));
  // Three more beats give a second publish time to show itself if the burst had been split or sent
  // again.
  std::this_thread::sleep_for(3 * state->timings.beat);
  const auto publishes = handle->events("depth-update");
  ASSERT_EQ(publishes.size(), 2u);
  // The one record sent first and the 500 of the burst make 501, so joining them in one publish
  // loses none.
  EXPECT_EQ(publishes[1].payload["update_count"], 501);
}

TEST_F(Publisher, SetDepthRepublishesOnceEvenAnEmptyBook) {
  start();
  // The idle beats come first to show that the publish is caused by the change of depth and not by
  // the start of the task.
  std::this_thread::sleep_for(3 * fast_timings.beat);
  ASSERT_TRUE(call(app::set_depth_command(ctx, 12)).ok);
  ASSERT_TRUE(handle->wait_for("depth-update", 1));
  std::this_thread::sleep_for(5 * fast_timings.beat);
  const auto publishes = handle->events("depth-update");
  // Five further beats have passed by now, so a task that went on publishing after the change
  // would have made more than one.
  ASSERT_EQ(publishes.size(), 1u);
  // On an empty book the prices and the spread are null, while the counts are zero and the
  // pressure is 1.0.
  EXPECT_EQ(publishes[0].raw,
            R"({"bids":[],"asks":[],"spread":null,"best_bid":null,"best_ask":null,"update_count":0,"pressure":1.0,"pressure_z":null,"cumulative_delta":0.0,"upticks":0,"downticks":0,"total_volume":0.0,"vwap":0.0})");
}

TEST_F(Publisher, OneSidedAndCrossedBooks) {
  state->depth.set(10);
  start();
  push({bid(0, 10.0, 1), bid(1, 9.0, 1), bid(2, 8.0, 1), bid(3, 7.0, 1)});
  ASSERT_TRUE(handle->wait_until([](const std::vector<Event>& all) {
    return !all.empty() && all.back().payload["update_count"] == 4;
  }));
  auto payload = handle->events("depth-update").back().payload;
  EXPECT_EQ(payload["bids"].size(), 4u) << "four levels at depth 10";
  EXPECT_EQ(payload["best_ask"], nullptr);
  EXPECT_EQ(payload["spread"], nullptr);

  push({ask(0, 9.5, 1)});
  // back() needs no check for an empty list here, as the wait above has already seen a publish.
  ASSERT_TRUE(handle->wait_until([](const std::vector<Event>& all) { return all.back().payload["update_count"] == 5; }));
  payload = handle->events("depth-update").back().payload;
  // The spread is the best ask less the best bid, 9.5 - 10.0 = -0.5, and is not cut off at zero.
  // Both prices are exact in doubles, so plain equality works.
  EXPECT_EQ(payload["spread"], -0.5) << "a crossed book is published as it is";
}

TEST_F(Publisher, AStopWinsOverWaitingRecords) {
  auto [depth_tx, depth_rx] = runtime::make_queue<DepthUpdate>(1000);
  auto [stop_tx, stop_rx] = runtime::make_watch(false);
  for (int i = 0; i < 10; ++i) ASSERT_TRUE(run(rt, depth_tx.send(bid(i, 1.0, 1))));
  // The stop is set before the task first runs, so on its first look both the stop and ten records
  // are ready, and the order of its choice decides the result.
  stop_tx.send(true);
  // The task runs to its end here instead of through start(). `depth_tx` is still open, so only
  // the stop can have ended it.
  run(rt, app::ws_depth_background(handle, state, std::move(depth_rx), std::move(stop_rx)));
  EXPECT_EQ(state->book.lock()->update_count(), 0u);
  const auto logged = LogCapture::matching("WS depth background task shutting down");
  ASSERT_EQ(logged.size(), 1u);
  EXPECT_EQ(logged[0].level, spdlog::level::info);
  // A stop asked for is silent: unlike the end of the stream, it sends no connection-status.
  EXPECT_TRUE(handle->events().empty());
}

TEST_F(Publisher, TheEndOfTheStreamReportsTheConnectionAsEnded) {
  // No connect command runs in this test, so the symbol and the connected flag that the final
  // status reports on are set by hand.
  state->symbol.set("ABAT");
  state->connected.set(true);
  start();
  push({bid(0, 10.0, 1)});
  ASSERT_TRUE(handle->wait_for("depth-update", 1));
  // Dropping the only sender closes the queue, which the task sees as the end of the stream, not
  // as a stop.
  tx.reset();  // the relay client is gone
  ASSERT_TRUE(eventually([&] { return task->finished(); }));
  EXPECT_EQ(LogCapture::matching("WS depth stream ended").size(), 1u);
  EXPECT_EQ(state->connected.get(), false);
  const auto events = handle->events();
  ASSERT_EQ(events.back().name, "connection-status");
  EXPECT_EQ(events.back().raw, R"({"connected":false,"symbol":"ABAT","ibkr_rows":10})");
  // The loss is told once, and the check above shows that it comes after the last depth-update.
  EXPECT_EQ(handle->events("connection-status").size(), 1u);
}

// The whole path: relay frames → relay client → queues → tasks → events and state.
using Pipeline = AppTest;

TEST_F(Pipeline, EveryDepthRecordIsCountedAndTheLastPictureIsPublished) {
  ASSERT_TRUE(call(app::connect_command(ctx, "abat", 10)).ok);
  ASSERT_TRUE(relay.wait_for_texts(0, 1));
  constexpr int records = 3000;  // three times the queue: the client must wait, not drop
  std::vector<std::string> frames;
  for (int i = 0; i < records; ++i) {
    // The first 40 frames insert and the rest change the same 40 places. Places 0 to 19 are bids
    // from 10.00 to 10.19 and places 20 to 39 are asks from 10.20 to 10.39, so the best prices
    // stay known through all 3000.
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
  EXPECT_EQ(last["bids"].size(), 10u);
  // The expected prices use the same arithmetic as the frames, so the doubles can be compared
  // exactly.
  EXPECT_EQ(last["best_bid"], 10.0 + 19 / 100.0);
  EXPECT_EQ(last["best_ask"], 10.0 + 20 / 100.0);
}

TEST_F(Pipeline, TradesVolumeAndCompanyInformation) {
  ASSERT_TRUE(call(app::connect_command(ctx, "abat", 10)).ok);
  ASSERT_TRUE(relay.wait_for_texts(0, 1));
  // The second trade has no exchange, which must reach the page as an empty string and not as a
  // missing key.
  relay.send_texts(0, {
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
  EXPECT_EQ(trades[1].raw, R"({"time":"09:30:00.2","price":4.51,"size":7,"exchange":""})");

  const auto info = handle->events("company-info");
  EXPECT_EQ(info[1].raw, R"({"long_name":"American Battery","industry":"Energy","category":"Batteries"})");
  EXPECT_EQ(get_state()["company_info"], info[1].payload);

  // Only positive figures are kept: 1000 stays, 12.5 replaces 4.5.
  ASSERT_TRUE(eventually([&] { return state->vwap.get() == 12.5; }));
  // The wait above can end before the last volume message, with its -5 and 0, has been handled;
  // these beats give it time to do harm if it were not ignored. The two figures are judged apart:
  // the message with volume 0 still brings its vwap of 12.5.
  std::this_thread::sleep_for(3 * fast_timings.beat);
  EXPECT_EQ(state->total_volume.get(), 1000.0);
  EXPECT_EQ(state->vwap.get(), 12.5);

  // The next publish carries them.
  relay.send_text(0, depth_frame(0, 4.5, 10));
  // No depth record was sent before this one, so the first depth-update is the one that must carry
  // the kept figures.
  ASSERT_TRUE(handle->wait_for("depth-update", 1));
  EXPECT_EQ(handle->events("depth-update").back().payload["total_volume"], 1000.0);
  EXPECT_EQ(handle->events("depth-update").back().payload["vwap"], 12.5);

  // A disconnect clears the figures but keeps the company until the next connect.
  ASSERT_TRUE(call(app::disconnect_command(ctx)).ok);
  EXPECT_EQ(state->total_volume.get(), 0.0);
  EXPECT_EQ(state->vwap.get(), 0.0);
  EXPECT_EQ(get_state()["company_info"]["long_name"], "American Battery");
}

}  // namespace
}  // namespace quillmark::test
