// Feed health on loopback: what the page is told about the relay while it is refused, hangs, goes silent
// or comes back, and the faults that used to hide behind a green dot.

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "app/connection/connection.hpp"
#include "app/connection/connect.hpp"
#include "app/connection/depth_publisher.hpp"
#include "app/state.hpp"
#include "src/runtime/queue.hpp"
#include "tests/app/support/app_fixture.hpp"

namespace quillmark::test {
namespace {

using Health = AppTest;

// The relay's "feed-health" payloads among `events`.
std::vector<nlohmann::ordered_json> relay_health(const std::vector<Event>& events) {
  std::vector<nlohmann::ordered_json> out;
  for (const auto& event : events) {
    // The name test has to run first: payload is const here, and the const operator[] of nlohmann
    // json needs the key to exist, which other events do not promise for "feed".
    if (event.name == "feed-health" && event.payload["feed"] == "relay") out.push_back(event.payload);
  }
  return out;
}
std::vector<nlohmann::ordered_json> relay_health(const RecordingHandle& handle) {
  return relay_health(handle.events());
}

// Searches the whole recorded history, so it stays true once the state has been reported. It
// proves that a state did or did not occur, not that it is the current one; for that, read the
// last entry of relay_health.
bool has_state(const std::vector<Event>& events, const char* state) {
  for (const auto& health : relay_health(events)) {
    if (health["state"] == state) return true;
  }
  return false;
}
bool has_state(const RecordingHandle& handle, const char* state) { return has_state(handle.events(), state); }

// Returns at once if the state was already reported earlier, so it cannot be used to wait for a
// second occurrence of the same state.
bool wait_for_state(const RecordingHandle& handle, const char* state, std::chrono::milliseconds timeout = 5s) {
  return handle.wait_until([&](const std::vector<Event>& events) { return has_state(events, state); }, timeout);
}

// The "depth-update" payloads among `events`.
std::vector<nlohmann::ordered_json> depth_updates(const std::vector<Event>& events) {
  std::vector<nlohmann::ordered_json> out;
  for (const auto& event : events) {
    if (event.name == "depth-update") out.push_back(event.payload);
  }
  return out;
}

// update_count counts applied depth updates, not publications, so one payload may cover several
// frames. Only the newest payload is compared, and for equality: a count that has already moved
// past the wanted value does not match.
bool wait_for_update_count(const RecordingHandle& handle, std::uint64_t count) {
  return handle.wait_until([&](const std::vector<Event>& events) {
    const auto updates = depth_updates(events);
    return !updates.empty() && updates.back()["update_count"] == count;
  });
}

TEST_F(Health, ConnectingComesBeforeTheConnectionStatusAndLiveOnlyWithAMessage) {
  ASSERT_TRUE(call(app::connect_command(ctx, "abat", 15)).has_value());
  const auto events = handle->events();
  ASSERT_GE(events.size(), 2u);
  EXPECT_EQ(events[0].name, "feed-health");
  // Compares the raw text rather than parsed JSON, so the key order and the explicit nulls are
  // checked too.
  EXPECT_EQ(
      events[0].raw,
      R"({"feed":"relay","state":"connecting","reason":null,"http_status":null,"since_last_message":null,"retry_in":null})");
  EXPECT_EQ(events[1].name, "connection-status");

  ASSERT_TRUE(relay.wait_for_texts(0, 1));
  // Waits several beats after the subscription so that a "live" reported too early would have time
  // to show up in the recorded events.
  std::this_thread::sleep_for(5 * fast_timings.beat);
  EXPECT_FALSE(has_state(*handle, "live")) << "subscribed, but nothing arrived yet";
  // A relay message without market data is enough to turn the feed live.
  relay.send_text(0, R"({"type":"Ping"})");
  ASSERT_TRUE(wait_for_state(*handle, "live"));
  EXPECT_EQ(get_state()["feeds"]["relay"]["state"], "live");

  ASSERT_TRUE(call(app::disconnect_command(ctx)).has_value());
  // Read without waiting, so the "disconnected" event must already be out when the command
  // returns.
  EXPECT_EQ(relay_health(*handle).back()["state"], "disconnected");
}

TEST_F(Health, ARefusedPortIsReconnectingWithItsReason) {
  state->settings.set(app::AppSettings{"ws://127.0.0.1:1/api/ws/l2", std::nullopt, luld.url("/api/ws/luld")});
  ASSERT_TRUE(call(app::connect_command(ctx, "abat", 15)).has_value());
  ASSERT_TRUE(wait_for_state(*handle, "reconnecting"));
  const auto health = relay_health(*handle).back();
  EXPECT_EQ(health["reason"], "connection refused");
  EXPECT_EQ(health["retry_in"], 1) << "whole seconds, rounded up";
  EXPECT_EQ(health["since_last_message"], nullptr);
  // Every attempt tells the page again, so its countdown starts afresh; it never turns green.
  ASSERT_TRUE(handle->wait_until([&](const auto& events) { return relay_health(events).size() >= 4; }));
  // Valid as a check over the whole run because has_state looks at every recorded event, not just
  // the last.
  EXPECT_FALSE(has_state(*handle, "live"));
}

TEST_F(Health, ARefusedKeyIsSaidAsSuchAndAttemptsGoOn) {
  relay.set_mode(ServerMode::refuse);
  ASSERT_TRUE(call(app::connect_command(ctx, "abat", 15)).has_value());
  ASSERT_TRUE(wait_for_state(*handle, "refused"));
  const auto health = relay_health(*handle).back();
  EXPECT_EQ(health["http_status"], 401);
  ASSERT_TRUE(relay.wait_for_connections(3)) << "attempts go on after the pause";
  EXPECT_FALSE(has_state(*handle, "live"));
}

TEST_F(Health, AnUpgradeThatNeverComesGivesUpAtTheOpenLimit) {
  // Timings are changed before connecting so that the first attempt already runs under them.
  state->timings.open_timeout = 300ms;
  relay.set_mode(ServerMode::silent);
  ASSERT_TRUE(call(app::connect_command(ctx, "abat", 15)).has_value());
  ASSERT_TRUE(wait_for_state(*handle, "reconnecting"));
  // The 300 ms limit is shown in whole seconds rounded up, hence 1s and not 0s.
  EXPECT_EQ(relay_health(*handle).back()["reason"], "no answer in 1s");
  ASSERT_TRUE(LogCapture::wait_for("L2 WS connect failed", 1));
  EXPECT_NE(LogCapture::matching("L2 WS connect failed")[0].message.find("no answer within"), std::string::npos);
  ASSERT_TRUE(relay.wait_for_connections(2)) << "the next attempt follows the pause";
}

TEST_F(Health, ASilentRelayThatAnswersPingsIsStaleButStaysOpen) {
  state->timings.stale_after = 200ms;
  state->timings.idle_timeout = 400ms;  // pings every 200 ms, which the relay answers
  ASSERT_TRUE(call(app::connect_command(ctx, "abat", 15)).has_value());
  ASSERT_TRUE(relay.wait_for_texts(0, 1));
  relay.send_text(0, R"({"type":"Ping"})");
  ASSERT_TRUE(wait_for_state(*handle, "live"));
  ASSERT_TRUE(wait_for_state(*handle, "stale"));
  // Elapsed time is rounded down, unlike retry_in: about 200 ms of silence reads as 0.
  EXPECT_EQ(relay_health(*handle).back()["since_last_message"], 0) << "whole seconds since the last message";

  // 1500 ms is more than three idle timeouts of 400 ms, so a link kept open only by data messages
  // would have been closed and replaced by now.
  std::this_thread::sleep_for(1500ms);
  EXPECT_EQ(relay.connection_count(), 1u) << "the link is up, only the data is not";
  EXPECT_FALSE(has_state(*handle, "reconnecting"));
  relay.send_text(0, R"({"type":"Status"})");
  // Looks at the last entry because "live" is already in the history from before the silence, and
  // wait_for_state would return immediately.
  ASSERT_TRUE(handle->wait_until([&](const auto& events) { return relay_health(events).back()["state"] == "live"; }));
}

TEST_F(Health, ADeadLinkIsPingedThenClosedAndReplaced) {
  state->timings.stale_after = 200ms;
  state->timings.idle_timeout = 400ms;
  relay.set_mode(ServerMode::deaf);
  ASSERT_TRUE(call(app::connect_command(ctx, "abat", 15)).has_value());
  ASSERT_TRUE(relay.wait_for_connections(1));
  // Switched only after the first connection exists: link 0 has to be the deaf one, while its
  // replacement must find a relay that accepts it.
  relay.set_mode(ServerMode::accept);
  // The relay sends no text in this test, so "stale" is reached without a "live" before it.
  ASSERT_TRUE(wait_for_state(*handle, "stale"));
  ASSERT_TRUE(relay.wait_for_pings(0, 1)) << "a ping goes out before the link is given up";
  ASSERT_TRUE(relay.wait_for_end(0));
  ASSERT_TRUE(LogCapture::wait_for("L2 WS no data for 1s, closing", 1));
  EXPECT_EQ(LogCapture::matching("L2 WS no data for")[0].level, spdlog::level::warn);
  ASSERT_TRUE(wait_for_state(*handle, "reconnecting"));
  ASSERT_TRUE(relay.wait_for_texts(1, 1)) << "a new link subscribes again";
}

TEST_F(Health, ANewSessionStartsFromAnEmptyBook) {
  ASSERT_TRUE(call(app::connect_command(ctx, "abat", 15)).has_value());
  ASSERT_TRUE(relay.wait_for_texts(0, 1));
  relay.send_texts(0, {depth_frame(0, 10.0, 100), depth_frame(1, 9.9, 200), depth_frame(0, 10.1, 300, "ask")});
  // All three frames must be applied before the link is closed; otherwise the old book might not
  // hold the second bid and the ask whose absence is checked later.
  ASSERT_TRUE(wait_for_update_count(*handle, 3));

  relay.close(0);
  ASSERT_TRUE(relay.wait_for_texts(1, 1));
  // Reuses bid position 0 only. With a book carried over, the bid at 9.9 and the ask at 10.1 would
  // still be there beside the new 10.5.
  relay.send_text(1, depth_frame(0, 10.5, 50));
  ASSERT_TRUE(wait_for_update_count(*handle, 4)) << "the count goes on across sessions";
  const auto last = handle->events("depth-update").back().payload;
  ASSERT_EQ(last["bids"].size(), 1u) << "the old session's second bid is gone";
  EXPECT_EQ(last["bids"][0]["price"], 10.5);
  EXPECT_TRUE(last["asks"].empty()) << "and so is its ask";
  EXPECT_EQ(last["best_ask"], nullptr);
}

TEST_F(Health, AnUnusableUrlIsSaidOnceAndNeverTried) {
  state->settings.set(app::AppSettings{"not a url", std::nullopt, luld.url("/api/ws/luld")});
  ASSERT_TRUE(call(app::connect_command(ctx, "abat", 15)).has_value());
  ASSERT_TRUE(wait_for_state(*handle, "invalid_url"));
  // Long enough for several retries; each would add another failure line to the log and break the
  // count of one below.
  std::this_thread::sleep_for(5 * fast_timings.reconnect_pause);
  EXPECT_EQ(LogCapture::matching("L2 WS connect failed").size(), 1u);
  EXPECT_FALSE(has_state(*handle, "reconnecting"));
  EXPECT_EQ(get_state()["feeds"]["relay"]["state"], "invalid_url");
}

TEST_F(Health, SymbolsThatCouldForgeOrBreakAreRefused) {
  struct Case {
    const char* raw;
    const char* error;
  };
  const std::vector<Case> cases = {
      {"AB\nCD", "Invalid symbol: it contains a control character"},
      {"A\x7f", "Invalid symbol: it contains a control character"},
      {"ABCDEFGHIJKLM", "Invalid symbol: longer than 12 characters"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.raw);
    const auto refused = call(app::connect_command(ctx, c.raw, 15));
    EXPECT_FALSE(refused.has_value());
    EXPECT_EQ(refused.error().message, c.error);
  }
  std::string ten_kilobytes(10000, 'A');
  EXPECT_FALSE(call(app::connect_command(ctx, ten_kilobytes, 15)).has_value());
  // The raw text is 14 characters with its spaces, so the limit of 12 applies after trimming. The
  // symbol is also stored in upper case, as the state check at the end shows.
  EXPECT_TRUE(call(app::connect_command(ctx, " abcdefghijkl ", 15)).has_value()) << "twelve characters are fine";
  ASSERT_TRUE(relay.wait_for_texts(0, 1));
  EXPECT_EQ(relay.connection_count(), 1u) << "nothing was sent for a refused symbol";

  // The start-up auto-connect refuses the same, on one log line.
  LogCapture::clear();
  auto task = app::start_auto_connect(rt.executor(), ctx, "AB\nCD");
  ASSERT_TRUE(LogCapture::wait_for("Auto-connect failed:", 1));
  const auto logged = LogCapture::matching("Auto-connect failed:")[0];
  EXPECT_EQ(logged.message, "Auto-connect failed: Invalid symbol: it contains a control character");
  // The refused auto-connect leaves the symbol of the earlier accepted command in place.
  EXPECT_EQ(get_state()["symbol"], "ABCDEFGHIJKL");
}

TEST_F(Health, ARelayFrameWithANewlineIsLoggedOnOneLine) {
  ASSERT_TRUE(call(app::connect_command(ctx, "abat", 15)).has_value());
  ASSERT_TRUE(relay.wait_for_texts(0, 1));
  // Holds two kinds of newline: a real one between the JSON fields, and a backslash followed by n
  // inside the string value.
  relay.send_text(0, "{\"type\":\"Status\",\n\"text\":\"forged\\nline\"}");
  ASSERT_TRUE(LogCapture::wait_for("L2 WS status message:", 1));
  const auto line = LogCapture::matching("L2 WS status message:")[0].message;
  EXPECT_EQ(line.find('\n'), std::string::npos) << line;
  // The real newline comes out as backslash and n, while the sequence that was already escaped
  // stays as it was and is not escaped twice.
  EXPECT_EQ(line, "L2 WS status message: {\"type\":\"Status\",\\n\"text\":\"forged\\nline\"}");
}

TEST_F(Health, AFeedFasterThanTheBookKeepsPublishingOnTheBeat) {
  // The book is held most of the time by another thread, so applying is far slower than sending and the
  // queue never runs empty: the beat must still be taken, and nothing may be lost.
  auto [depth_tx, depth_rx] = runtime::make_queue<DepthUpdate>(1000);
  auto publisher = rt.spawn(app::ws_depth_background(handle, state, std::move(depth_rx)));
  const auto relay_client = depth_tx;  // the queue stays open when the sender below is done
  std::atomic<bool> sending{true};
  std::atomic<std::uint64_t> sent{0};
  std::thread slow_book([&] {
    while (sending) {
      {
        // The inner block releases the lock before the 100 us sleep. The book is thus held for
        // roughly 1 ms out of every 1.1 ms, leaving the publisher only short gaps.
        auto book = state->book.lock();
        std::this_thread::sleep_for(1ms);
      }
      std::this_thread::sleep_for(100us);
    }
  });
  // The coroutine gets everything as parameters instead of captures: the lambda object is a
  // temporary that is gone while the coroutine still runs, whereas parameters live in its frame.
  // The two atomics are references, so the sender must be joined before this test returns.
  auto sender = rt.spawn([](runtime::Sender<DepthUpdate> tx, std::atomic<bool>& more,
                            std::atomic<std::uint64_t>& count) -> boost::asio::awaitable<void> {
    for (int i = 0; more; ++i) {
      DepthUpdate update;
      // Cycles through 50 positions with matching prices. For i = 53: position 3, price 10.03,
      // size 1 + 53 % 7 = 5.
      update.position = i % 50;
      update.price = 10.0 + (i % 50) / 100.0;
      update.size = 1 + i % 7;
      if (!co_await tx.send(std::move(update))) break;
      // Counted only after a successful send, so the total equals what the queue accepted and can
      // be compared with update_count.
      ++count;
    }
  }(std::move(depth_tx), sending, sent));

  constexpr auto duration = 1000ms;
  std::this_thread::sleep_for(duration);
  // Taken before the load stops, so publications made while the backlog drains do not help to
  // reach the minimum.
  const auto published = handle->events("depth-update").size();
  sending = false;
  slow_book.join();
  // After this join the sent count is final and can serve as the expected total.
  run(rt, sender.join());

  // Asks for a quarter of the possible beats to leave room for scheduling delays. With a 10 ms
  // beat, for example, that is 1000 / 10 / 4 = 25 publications.
  EXPECT_GE(published, static_cast<std::size_t>(duration / fast_timings.beat / 4))
      << "publishes in " << duration / fast_timings.beat << " beats while the queue was never empty";
  ASSERT_TRUE(wait_for_update_count(*handle, sent.load())) << "nothing is dropped: " << sent.load() << " sent";
  // Cancelled only after the full count has been published, since cancelling earlier could cut off
  // queued updates. The extra sender copy still holds the queue open, so the publisher is not left
  // to end through a closed queue.
  publisher.cancel();
  run(rt, publisher.join());
}

}  // namespace
}  // namespace quillmark::test
