// The LULD band feed: decoding, the task against a loopback feed, and switching it on and off.

#include "app/connection/connection.hpp"
#include "app/connection/luld.hpp"
#include "src/ws_protocol.hpp"
#include "tests/app/support/app_fixture.hpp"

namespace quillmark::test {
namespace {

// Sent by the client as the first text on each new ABAT connection and compared character for
// character. The tests connect with "abat", so a match also shows that the symbol was upper-cased.
constexpr auto luld_subscribe = R"({"action":"subscribe","symbol":"ABAT"})";

TEST(LuldMessage, DecodesBandsPingsAndIgnoresTheRest) {
  struct Case {
    const char* text;
    // The two bare words choose which alternative of the decoded variant must be held; any other
    // value is compared with the serialized payload, so field order counts too.
    const char* expected;  // the "luld-update" payload, "ping", or "ignored"
  };
  // Once the type is exactly "Luld" and a "data" key is present, even as null or an array, a
  // payload comes out. Fields that are missing or of the wrong type fall back to "", 0.0 or null:
  // the string "5.5" becomes 0.0, not 5.5. Without the "data" key, or with another letter case in
  // the type, the text is ignored.
  const Case cases[] = {
      {R"({"type":"Luld","data":{"symbol":"ABAT","limit_up":5.5,"limit_down":4.5,"indicator":"A"}})",
       R"({"symbol":"ABAT","limit_up":5.5,"limit_down":4.5,"indicator":"A"})"},
      {R"({"type":"Luld","data":{"symbol":"ABAT","limit_up":"5.5","limit_down":4,"indicator":7}})",
       R"({"symbol":"ABAT","limit_up":0.0,"limit_down":4.0,"indicator":null})"},
      {R"({"type":"Luld","data":{"symbol":1}})", R"({"symbol":"","limit_up":0.0,"limit_down":0.0,"indicator":null})"},
      {R"({"type":"Luld","data":null})", R"({"symbol":"","limit_up":0.0,"limit_down":0.0,"indicator":null})"},
      {R"({"type":"Luld","data":[1,2]})", R"({"symbol":"","limit_up":0.0,"limit_down":0.0,"indicator":null})"},
      {R"({"type":"Ping"})", "ping"},
      {R"({"type":"Luld"})", "ignored"},
      {R"({"type":"luld","data":{"symbol":"ABAT"}})", "ignored"},
      {R"({"type":"PING"})", "ignored"},
      {R"({"type":3})", "ignored"},
      {R"({"data":{}})", "ignored"},
      {R"([{"type":"Ping"}])", "ignored"},
      {"not json", "ignored"},
      {R"({"type":"Ping")", "ignored"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    const auto message = app::decode_luld_message(c.text);
    if (std::string_view(c.expected) == "ping") {
      EXPECT_TRUE(std::holds_alternative<app::LuldPing>(message));
    } else if (std::string_view(c.expected) == "ignored") {
      EXPECT_TRUE(std::holds_alternative<app::LuldIgnored>(message));
    } else {
      // Must be an ASSERT: std::get on the wrong alternative would throw. A failure here ends the
      // whole table, while the EXPECTs above let later cases run.
      ASSERT_TRUE(std::holds_alternative<app::LuldUpdatePayload>(message));
      EXPECT_EQ(nlohmann::ordered_json(std::get<app::LuldUpdatePayload>(message)).dump(), c.expected);
    }
  }
}

using Luld = AppTest;

TEST_F(Luld, SwitchingOnWhileIdleOnlyStoresTheFlagAndTheNextConnectStartsTheFeed) {
  ASSERT_TRUE(call(app::set_luld_enabled_command(ctx, true)).has_value());
  // Nothing can be waited for when nothing should happen, so three pauses give a wrongly started
  // task time to show itself.
  std::this_thread::sleep_for(3 * fast_timings.reconnect_pause);
  EXPECT_EQ(luld.connection_count(), 0u);
  EXPECT_TRUE(handle->events().empty());

  ASSERT_TRUE(call(app::connect_command(ctx, "abat", 15)).has_value());
  ASSERT_TRUE(luld.wait_for_texts(0, 1));
  EXPECT_EQ(luld.texts(0)[0], luld_subscribe);
  // The server holding the subscription does not prove that the page has its status yet, so the
  // event gets a wait of its own.
  ASSERT_TRUE(handle->wait_for("luld-connection-status", 1));
  EXPECT_EQ(handle->events("luld-connection-status")[0].raw, R"({"connected":true})");
  ASSERT_TRUE(LogCapture::wait_for("LULD WS connected, subscribed to ABAT", 1));
}

TEST_F(Luld, BandsBecomeEventsAndPingsAreAnswered) {
  ASSERT_TRUE(call(app::set_luld_enabled_command(ctx, true)).has_value());
  ASSERT_TRUE(call(app::connect_command(ctx, "abat", 15)).has_value());
  ASSERT_TRUE(luld.wait_for_texts(0, 1));
  // The two texts to ignore go first, so the band and the pong arriving afterwards show that
  // neither stopped the task.
  luld.send_texts(0, {R"({"type":"luld","data":{}})", "garbage",
                      R"({"type":"Luld","data":{"symbol":"ABAT","limit_up":5.5,"limit_down":4.5,"indicator":"B"}})",
                      R"({"type":"Ping"})"});
  luld.send_binary(0, "\x00");
  ASSERT_TRUE(handle->wait_for("luld-update", 1));
  EXPECT_EQ(handle->events("luld-update")[0].raw,
            R"({"symbol":"ABAT","limit_up":5.5,"limit_down":4.5,"indicator":"B"})");
  // Text 0 is the subscription, which makes the pong the second text.
  ASSERT_TRUE(luld.wait_for_texts(0, 2));
  EXPECT_EQ(luld.texts(0)[1], R"({"action":"pong"})");
  // This is a WebSocket ping frame, not the JSON "Ping" above: its reply is a pong frame that
  // carries the same bytes.
  luld.send_ping(0, "hb");
  ASSERT_TRUE(luld.wait_for_pongs(0, 1));
  EXPECT_EQ(luld.pongs(0)[0], "hb");
  EXPECT_EQ(handle->events("luld-update").size(), 1u);
}

TEST_F(Luld, SwitchingOffStopsTheTaskAndAlwaysReportsDisconnected) {
  // With nothing running, switching off still reports.
  ASSERT_TRUE(call(app::set_luld_enabled_command(ctx, false)).has_value());
  ASSERT_EQ(handle->events().size(), 1u);
  EXPECT_EQ(handle->events()[0].raw, R"({"connected":false})");

  ASSERT_TRUE(call(app::set_luld_enabled_command(ctx, true)).has_value());
  ASSERT_TRUE(call(app::connect_command(ctx, "abat", 15)).has_value());
  // The first status is the one from switching off while idle; the second means the feed is up, so
  // the next command stops a live connection.
  ASSERT_TRUE(handle->wait_for("luld-connection-status", 2));
  ASSERT_TRUE(call(app::set_luld_enabled_command(ctx, false)).has_value());
  // Read without a wait: the event must already be there when the command returns, and be the last
  // of any name.
  EXPECT_EQ(handle->events().back().raw, R"({"connected":false})");
  EXPECT_TRUE(luld.wait_for_end(0));
  ASSERT_TRUE(LogCapture::wait_for("LULD WS disconnected", 1));
  EXPECT_EQ(state->luld_health.get().state, FeedState::disconnected);
  std::this_thread::sleep_for(3 * fast_timings.reconnect_pause);
  EXPECT_EQ(luld.connection_count(), 1u) << "a stopped task never reconnects";
}

TEST_F(Luld, SwitchingOnAgainOrConnectingAnotherSymbolReplacesTheTask) {
  ASSERT_TRUE(call(app::set_luld_enabled_command(ctx, true)).has_value());
  ASSERT_TRUE(call(app::connect_command(ctx, "abat", 15)).has_value());
  ASSERT_TRUE(luld.wait_for_texts(0, 1));

  // Switching on when already on is not a no-op: a second connection opens and the first one ends.
  ASSERT_TRUE(call(app::set_luld_enabled_command(ctx, true)).has_value());
  ASSERT_TRUE(luld.wait_for_texts(1, 1));
  EXPECT_EQ(luld.texts(1)[0], luld_subscribe);
  EXPECT_TRUE(luld.wait_for_end(0));

  ASSERT_TRUE(call(app::connect_command(ctx, "msft", 15)).has_value());
  ASSERT_TRUE(luld.wait_for_texts(2, 1));
  EXPECT_EQ(luld.texts(2)[0], R"({"action":"subscribe","symbol":"MSFT"})");
  EXPECT_TRUE(luld.wait_for_end(1));
  // Time for a replaced task to reconnect by mistake, which would raise the live count to 2.
  std::this_thread::sleep_for(3 * fast_timings.reconnect_pause);
  EXPECT_EQ(luld.live_connections(), 1u) << "only one LULD task at a time";
}

TEST_F(Luld, AClosedFeedIsReportedAndReconnectedAfterThePause) {
  ASSERT_TRUE(call(app::set_luld_enabled_command(ctx, true)).has_value());
  ASSERT_TRUE(call(app::connect_command(ctx, "abat", 15)).has_value());
  ASSERT_TRUE(luld.wait_for_texts(0, 1));
  // Closing only after the first status has arrived fixes the sequence checked below: true, false,
  // true.
  ASSERT_TRUE(handle->wait_for("luld-connection-status", 1));
  luld.close(0);
  ASSERT_TRUE(luld.wait_for_texts(1, 1));
  EXPECT_EQ(luld.texts(1)[0], luld_subscribe);
  ASSERT_TRUE(handle->wait_for("luld-connection-status", 3));
  const auto statuses = handle->events("luld-connection-status");
  EXPECT_EQ(statuses[0].payload["connected"], true);
  EXPECT_EQ(statuses[1].payload["connected"], false);
  EXPECT_EQ(statuses[2].payload["connected"], true);
  const auto line = LogCapture::matching("LULD WS disconnected, reconnecting in 40ms...");
  ASSERT_EQ(line.size(), 1u);
  EXPECT_EQ(line[0].level, spdlog::level::info);
}

TEST_F(Luld, ARefusingFeedIsRetriedWithTheKeyMaskedAndNoEvents) {
  luld.set_mode(ServerMode::refuse);
  // The feed URL already has a query, so the key must be joined with "&";
  // TheRelayKeyIsAddedToTheFeedUrl covers the "?" form.
  state->settings.set(app::AppSettings{relay.url(), std::string("K"), luld.url("/api/ws/luld?x=1")});
  ASSERT_TRUE(call(app::set_luld_enabled_command(ctx, true)).has_value());
  ASSERT_TRUE(call(app::connect_command(ctx, "abat", 15)).has_value());
  // Refused attempts count as connections here, so reaching three proves that the task keeps
  // retrying.
  ASSERT_TRUE(luld.wait_for_connections(3));
  EXPECT_EQ(luld.target(0), "/api/ws/luld?x=1&api_key=K");
  ASSERT_TRUE(LogCapture::wait_for("LULD WS connect failed", 2));
  const auto failure = LogCapture::matching("LULD WS connect failed")[0];
  EXPECT_EQ(failure.level, spdlog::level::warn);
  EXPECT_EQ(failure.message, "LULD WS connect failed (" + mask_url_secrets(luld.url("/api/ws/luld?x=1&api_key=K")) +
                                 "): HTTP error: 401 Unauthorized");
  // A status is reported only for a feed that was up; failed attempts show in the log alone.
  EXPECT_TRUE(handle->events("luld-connection-status").empty());
  const auto before = luld.connection_count();
  std::this_thread::sleep_for(10 * fast_timings.reconnect_pause);
  // Ten pauses hold at most ten attempts a pause apart, plus one already due when the count was
  // taken: 11. Only the upper bound is checked, since a slow machine makes fewer.
  EXPECT_LE(luld.connection_count() - before, 11u) << "attempts are a pause apart";
}

TEST_F(Luld, TheRelayKeyIsAddedToTheFeedUrl) {
  state->settings.set(app::AppSettings{relay.url(), std::string("K"), luld.url("/api/ws/luld")});
  ASSERT_TRUE(call(app::set_luld_enabled_command(ctx, true)).has_value());
  ASSERT_TRUE(call(app::connect_command(ctx, "abat", 15)).has_value());
  ASSERT_TRUE(luld.wait_for_texts(0, 1));
  EXPECT_EQ(luld.target(0), "/api/ws/luld?api_key=K");
  ASSERT_TRUE(relay.wait_for_connections(1));
  // The same key goes to the depth relay, so one setting serves both connections.
  EXPECT_EQ(relay.target(0), "/api/ws/l2?api_key=K");
}

}  // namespace
}  // namespace quillmark::test
