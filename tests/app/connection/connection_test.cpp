// Commands and the connection lifecycle, end to end against a loopback relay.

#include <filesystem>
#include <fstream>
#include <future>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/use_future.hpp>

#include "app/connection/connection.hpp"
#include "app/connection/connect.hpp"
#include "app/settings/settings.hpp"
#include "app/symbol.hpp"
#include "tests/app/support/app_fixture.hpp"

namespace quillmark::test {
namespace {

namespace net = boost::asio;
using app::CommandOutcome;

// The exact frame that a relay client is expected to send. The symbol is pasted in without JSON
// escaping, so this fits symbols that have no quotes or backslashes.
std::string subscribe_text(const std::string& symbol) {
  return R"({"action":"subscribe","symbol":")" + symbol + R"("})";
}

TEST(Symbol, IsTrimmedAndFullyUpperCased) {
  const std::pair<const char*, const char*> cases[] = {
      {"abat", "ABAT"},
      {"  msft \t\n", "MSFT"},
      {"\u00a0brk.b\u3000", "BRK.B"},
      {"stra\u00dfe", "STRASSE"},
      {"   ", ""},
      {"", ""},
  };
  for (const auto& [raw, expected] : cases) EXPECT_EQ(app::normalize_symbol(raw), expected) << raw;
}

using Commands = AppTest;

TEST_F(Commands, GetStateBeforeAnyConnectHasTheStartValues) {
  EXPECT_EQ(
      get_state().dump(),
      R"({"symbol":null,"connected":false,"depth":15,"ibkr_rows":10,"company_info":null,"stats_visible":true,"always_on_top":false,)"
      R"("luld_enabled":false,"feeds":{)"
      R"("relay":{"feed":"relay","state":"disconnected","reason":null,"http_status":null,"since_last_message":null,"retry_in":null},)"
      R"("luld":{"feed":"luld","state":"disconnected","reason":null,"http_status":null,"since_last_message":null,"retry_in":null}},)"
      R"("settings_file":null,"keyring_locked":false,"luld_band":null,"journal":null,"replay":null,"chart_visible":false,"grouping":1,"ladder_columns":[],)"
      R"("order_flow":{"window_seconds":5,"min_change":0,"cvd_min_size":null,"cvd_max_size":null,)"
      R"("cvd_reset_at_open":false,"cvd":0},"book_width":520})");
  // The start-up depth is not raised to the lower bound.
  state = app::make_app_state({}, 5, -3, false);
  // Commands are given ctx, which holds its own pointer to the state, so the context has to be
  // moved to the new state together with the fixture's member.
  ctx.state = state;
  EXPECT_EQ(get_state()["depth"], 5);
  // The row count is taken as given too, even when negative.
  EXPECT_EQ(get_state()["ibkr_rows"], -3);
}

// The lower bound is 10 and no upper one shows up to 1000. The flag is raised even when the stored
// depth stays the same: the second round sends 10 while 10 is already stored.
TEST_F(Commands, SetDepthRaisesSmallValuesAndAsksForARepublish) {
  for (const auto& [given, stored] :
       {std::pair<std::uint64_t, std::uint64_t>{3, 10}, {10, 10}, {50, 50}, {1000, 1000}}) {
    // Cleared in each round, so that a true afterwards comes from this call and not from the one
    // before.
    state->depth_changed = false;
    EXPECT_TRUE(call(app::set_depth_command(ctx, given)).has_value());
    EXPECT_EQ(get_state()["depth"], stored) << given;
    EXPECT_TRUE(state->depth_changed.load());
  }
  EXPECT_EQ(relay.connection_count(), 0u) << "changing the depth never connects";
}

TEST_F(Commands, DisplayAndWindowCommands) {
  EXPECT_TRUE(call(app::set_stats_visible_command(ctx, false)).has_value());
  EXPECT_TRUE(call(app::set_always_on_top_command(ctx, true)).has_value());
  EXPECT_EQ(get_state()["stats_visible"], false);
  EXPECT_EQ(get_state()["always_on_top"], true);
  EXPECT_TRUE(call(app::close_window_command(ctx)).has_value());

  // From here on the handle's window operations fail with this text, and the commands must pass it
  // on unchanged.
  handle->fail_window_operations("window is gone");
  const auto on_top = call(app::set_always_on_top_command(ctx, false));
  EXPECT_FALSE(on_top.has_value());
  EXPECT_EQ(on_top.error().message, "window is gone");
  EXPECT_EQ(get_state()["always_on_top"], false) << "the flag is stored even when the window refuses";
  EXPECT_EQ(call(app::close_window_command(ctx)).error().message, "window is gone");
  // The handle records refused attempts too: on-top true, then the refused false, and one close
  // before the failure plus one after it.
  EXPECT_EQ(handle->always_on_top_calls(), (std::vector<bool>{true, false}));
  EXPECT_EQ(handle->close_calls(), 2);
}

// Connects four times without a disconnect between, so from the second round on each connect
// replaces a live connection. The depths 1, 10, 40 and 500 are stored as 10, 10, 40 and 500.
TEST_F(Commands, ConnectNormalisesTheSymbolClampsTheDepthAndReportsOnce) {
  struct Case {
    const char* symbol;
    std::uint64_t depth;
    const char* stored;
    std::uint64_t stored_depth;
  };
  const Case cases[] = {
      {" msft ", 1, "MSFT", 10}, {"abat", 10, "ABAT", 10}, {"Tsla", 40, "TSLA", 40}, {"x", 500, "X", 500}};
  // The relay numbers its connections from 0 in the order they arrive, and each connect opens a
  // new one, so this index moves on with the loop.
  std::size_t connection = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.symbol);
    // Events pile up over the whole test, so each round counts from where the last one ended.
    const auto before = handle->events("connection-status").size();
    const auto outcome = call(app::connect_command(ctx, c.symbol, c.depth));
    ASSERT_TRUE(outcome.has_value()) << outcome.error().message;
    EXPECT_TRUE(outcome->json.is_null());

    const auto statuses = handle->events("connection-status");
    ASSERT_EQ(statuses.size(), before + 1) << "a connect while connected reports only the final state";
    // Doubled braces are literal braces to fmt; the single pair in the middle takes the symbol.
    EXPECT_EQ(statuses.back().raw, fmt::format(R"({{"connected":true,"symbol":"{}","ibkr_rows":10}})", c.stored));
    EXPECT_EQ(handle->titles().back(), std::string(c.stored) + " \u2014 cvL2");
    EXPECT_EQ(get_state()["symbol"], c.stored);
    EXPECT_EQ(get_state()["depth"], c.stored_depth);
    // The connect command may answer before the subscription reaches the relay, so wait for the
    // text before reading it.
    ASSERT_TRUE(relay.wait_for_texts(connection, 1));
    EXPECT_EQ(relay.texts(connection)[0], subscribe_text(c.stored));
    ++connection;
  }
}

// The refused call carries depth 99 while 30 is stored. Storing the depth before checking the
// symbol would show up as 99, and tearing down first would show up as a lost connection or an
// extra event.
TEST_F(Commands, AnEmptySymbolIsRejectedAndChangesNothing) {
  ASSERT_TRUE(call(app::connect_command(ctx, "abat", 30)).has_value());
  const auto events = handle->events().size();
  const auto refused = call(app::connect_command(ctx, " \t ", 99));
  EXPECT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().message, "Symbol cannot be empty");
  EXPECT_EQ(get_state()["depth"], 30);
  EXPECT_EQ(get_state()["symbol"], "ABAT");
  EXPECT_EQ(get_state()["connected"], true);
  EXPECT_EQ(handle->events().size(), events);
}

TEST_F(Commands, DisconnectReportsTheLastSymbolEvenWhenIdle) {
  ASSERT_TRUE(call(app::disconnect_command(ctx)).has_value());
  // No symbol has been set yet, so the status carries null; after a connect the same command
  // reports the last symbol.
  EXPECT_EQ(handle->events("connection-status").back().raw, R"({"connected":false,"symbol":null,"ibkr_rows":10})");
  EXPECT_EQ(handle->titles().back(), "cvL2");

  ASSERT_TRUE(call(app::connect_command(ctx, "abat", 15)).has_value());
  ASSERT_TRUE(call(app::disconnect_command(ctx)).has_value());
  EXPECT_EQ(handle->events("connection-status").back().raw, R"({"connected":false,"symbol":"ABAT","ibkr_rows":10})");
  EXPECT_EQ(get_state()["connected"], false);
  EXPECT_EQ(get_state()["symbol"], "ABAT") << "the symbol is kept after a disconnect";
  // Every teardown stops the LULD task, running or not: two disconnects and the connect's own teardown.
  EXPECT_EQ(LogCapture::matching("LULD WS disconnected").size(), 3u);
}

TEST_F(Commands, DisconnectStopsEveryTaskAndTheRelayClient) {
  ASSERT_TRUE(call(app::connect_command(ctx, "abat", 15)).has_value());
  // Waits for the subscription, so that the disconnect ends a client that has really reached the
  // relay.
  ASSERT_TRUE(relay.wait_for_texts(0, 1));
  ASSERT_TRUE(call(app::disconnect_command(ctx)).has_value());

  EXPECT_EQ(state->connection.get(), nullptr) << "the connection and every task it ran are gone";
  ASSERT_TRUE(relay.wait_for_end(0)) << "the relay connection goes with the disconnect";
  // An old client would reconnect after the pause; none may.
  std::this_thread::sleep_for(5 * fast_timings.reconnect_pause);
  // This counts connections ever made, not live ones, so a reconnect that had already closed again
  // would still be caught.
  EXPECT_EQ(relay.connection_count(), 1u);
}

TEST_F(Commands, ConnectWhileConnectedStartsAfresh) {
  ASSERT_TRUE(call(app::connect_command(ctx, "aaa", 15)).has_value());
  ASSERT_TRUE(relay.wait_for_texts(0, 1));
  // Fills what a new connect has to clear: a book level, the volume figures and the company
  // information.
  relay.send_texts(0, {depth_frame(0, 10.0, 100), R"({"type":"rt_volume","total_volume":5000,"vwap":10.5})",
                       R"({"type":"contract_info","long_name":"Aaa Inc","industry":"Tech","category":"Chips"})"});
  ASSERT_TRUE(handle->wait_for("company-info", 1));
  // The records travel through separate queues and tasks, so one arriving says nothing about the
  // others. Without this wait the checks for cleared values could pass because nothing had been
  // stored yet.
  ASSERT_TRUE(eventually([&] { return state->vwap.get() == 10.5 && state->book.lock()->update_count() == 1; }));
  const auto statuses = handle->events("connection-status").size();

  ASSERT_TRUE(call(app::connect_command(ctx, "bbb", 15)).has_value());
  EXPECT_EQ(handle->events("connection-status").size(), statuses + 1);
  EXPECT_EQ(handle->events("connection-status").back().payload["symbol"], "BBB");
  EXPECT_EQ(get_state()["company_info"], nullptr);
  EXPECT_EQ(state->total_volume.get(), 0.0);
  EXPECT_EQ(state->vwap.get(), 0.0);
  {
    // The inner braces let go of the book's lock before the rest of the test goes on.
    auto book = state->book.lock();
    EXPECT_EQ(book->symbol(), "BBB");
    EXPECT_EQ(book->update_count(), 0u);
    EXPECT_TRUE(book->bids().empty());
  }
  EXPECT_TRUE(state->metrics.lock()->pressure_history().empty());
  ASSERT_TRUE(relay.wait_for_texts(1, 1));
  EXPECT_EQ(relay.texts(1)[0], subscribe_text("BBB"));
  EXPECT_TRUE(relay.wait_for_end(0)) << "the old relay client is stopped, not left reconnecting";
}

// Both commands are started before either is waited for, and either may go first. The test
// therefore takes the winner from the last status event and checks that the state and the relay
// agree with it.
TEST_F(Commands, OverlappingConnectsRunOneAfterTheOther) {
  auto first = net::co_spawn(rt.executor(), app::connect_command(ctx, "one", 15), net::use_future);
  auto second = net::co_spawn(rt.executor(), app::connect_command(ctx, "two", 15), net::use_future);
  EXPECT_TRUE(first.get().has_value());
  EXPECT_TRUE(second.get().has_value());

  const auto statuses = handle->events("connection-status");
  // One event for each connect: the teardown of the earlier connection adds no status of its own.
  ASSERT_EQ(statuses.size(), 2u);
  const auto final_symbol = statuses.back().payload["symbol"].get<std::string>();
  EXPECT_EQ(get_state()["symbol"], final_symbol);
  // The later connect tore the earlier one down: one live relay connection remains, for the final symbol.
  ASSERT_TRUE(eventually([&] { return relay.live_connections() == 1 && relay.connection_count() >= 1; }));
  // Gives a leftover client of the earlier connect time to reconnect, which would raise the live
  // count to two.
  std::this_thread::sleep_for(3 * fast_timings.reconnect_pause);
  EXPECT_EQ(relay.live_connections(), 1u);
  // The earlier connect may be torn down before it reaches the relay, so the total can be one or
  // two. The last index is worked out instead of assumed.
  const auto last = relay.connection_count() - 1;
  ASSERT_TRUE(relay.wait_for_texts(last, 1));
  EXPECT_EQ(relay.texts(last)[0], subscribe_text(final_symbol));
}

// Either command may win, so no fixed result is expected. The last event, the connected flag, the
// connection pointer and the relay's live count must tell the same story, whichever it is.
TEST_F(Commands, ADisconnectRacingAConnectLeavesAConsistentState) {
  // Repeated because one run may show just one of the possible orders.
  for (int round = 0; round < 5; ++round) {
    SCOPED_TRACE(round);
    auto connecting = net::co_spawn(rt.executor(), app::connect_command(ctx, "race", 15), net::use_future);
    auto disconnecting = net::co_spawn(rt.executor(), app::disconnect_command(ctx), net::use_future);
    ASSERT_TRUE(connecting.get().has_value());
    ASSERT_TRUE(disconnecting.get().has_value());

    const bool connected = get_state()["connected"];
    EXPECT_EQ(handle->events("connection-status").back().payload["connected"], connected)
        << "the last event must tell the page the truth";
    EXPECT_EQ(state->connection.get() != nullptr, connected);
    ASSERT_TRUE(eventually([&] { return relay.live_connections() == (connected ? 1u : 0u); }));
    // Brings the round back to no connection, so that the next round's live count isn't disturbed
    // by this one.
    ASSERT_TRUE(call(app::disconnect_command(ctx)).has_value());
    ASSERT_TRUE(eventually([&] { return relay.live_connections() == 0; }));
  }
}

TEST_F(Commands, AnUnreachableRelayIsStillAConnection) {
  // Nothing is expected to listen at this address. The connect still succeeds, because reaching
  // the relay is left to the client's own attempts, whose failure shows up in the log.
  state->settings.set(app::AppSettings{"ws://127.0.0.1:1/api/ws/l2", std::string("k"), luld.url("/api/ws/luld")});
  ASSERT_TRUE(call(app::connect_command(ctx, "abat", 15)).has_value());
  EXPECT_EQ(get_state()["connected"], true);
  ASSERT_TRUE(LogCapture::wait_for("L2 WS connect failed (ws://127.0.0.1:1/api/ws/l2?api_key=", 1));
}

TEST_F(Commands, AutoConnectConnectsAndLogsNothingOnSuccess) {
  auto task = app::start_auto_connect(rt.executor(), ctx, "ABAT");
  // Joining the task puts the checks after the end of the automatic connect.
  run(rt, task.join());
  EXPECT_EQ(get_state()["connected"], true);
  ASSERT_TRUE(relay.wait_for_texts(0, 1));
  EXPECT_EQ(relay.texts(0)[0], subscribe_text("ABAT"));
  EXPECT_TRUE(LogCapture::matching("Auto-connect failed").empty());
}

class Settings : public AppTest {
 protected:
  static std::filesystem::path file() { return *app::SavedSettings::config_path(); }
  static std::string file_text() {
    std::ifstream in(file());
    // Reads the file character by character without skipping white space; {} is the end iterator.
    // A file that can't be opened gives an empty string.
    return std::string(std::istreambuf_iterator<char>(in), {});
  }
};

TEST_F(Settings, SavingWhileDisconnectedWritesTheFileOnly) {
  const auto saved = call(app::save_settings_command(ctx, "ws://relay.example:1/api/ws/l2", "", "ws://l/api/ws/luld"));
  ASSERT_TRUE(saved.has_value()) << saved.error().message;
  // Compares parsed values, so the file's layout is free to change. The empty key was stored as no
  // key at all.
  EXPECT_EQ(app::SavedSettings::parse(file_text()),
            (app::SavedSettings{"ws://relay.example:1/api/ws/l2", std::nullopt, "ws://l/api/ws/luld"}));
  EXPECT_EQ(call(app::get_settings_command(ctx))->json.dump(),
            R"({"remote":"ws://relay.example:1/api/ws/l2","api_key":"","luld_ws_url":"ws://l/api/ws/luld"})");

  // Just the empty text means "no key": a single space is kept as a key, with no trimming.
  ASSERT_TRUE(call(app::save_settings_command(ctx, relay.url(), " ", "")).has_value());
  EXPECT_EQ(app::SavedSettings::parse(file_text()).api_key, std::optional<std::string>(" "));
  EXPECT_EQ(relay.connection_count(), 0u);
  EXPECT_TRUE(handle->events().empty());
}

TEST_F(Settings, SavingWhileConnectedReconnectsWithTheNewUrlAndKey) {
  // A second server makes the switch visible: the new subscription must arrive there while the
  // first relay's connection ends.
  WsServer other;
  ASSERT_TRUE(call(app::connect_command(ctx, "abat", 15)).has_value());
  ASSERT_TRUE(relay.wait_for_texts(0, 1));

  ASSERT_TRUE(call(app::save_settings_command(ctx, other.url(), "K&1", luld.url("/api/ws/luld"))).has_value());
  ASSERT_TRUE(other.wait_for_texts(0, 1));
  EXPECT_EQ(other.texts(0)[0], subscribe_text("ABAT"));
  // The key goes into the URL percent-encoded, "&" as %26, so "K&1" becomes K%261 and doesn't
  // split the query. The file keeps the key as typed.
  EXPECT_NE(other.target(0).find("api_key=K%261"), std::string::npos) << other.target(0);
  EXPECT_TRUE(relay.wait_for_end(0));
  // One status from the connect and one from the reconnect, with no "disconnected" between them.
  EXPECT_EQ(handle->events("connection-status").size(), 2u);
  EXPECT_EQ(app::SavedSettings::parse(file_text()).api_key, std::optional<std::string>("K&1"));
  (void)call(app::disconnect_command(ctx));
}

TEST_F(Settings, AFailedSaveChangesNoLiveSettingAndDoesNotReconnect) {
  // A plain file where the settings folder should be makes the save fail.
  const auto folder = file().parent_path();
  // The folder has to go before a plain file can take its name, and its parent must exist for that
  // file to be created.
  std::filesystem::remove_all(folder);
  std::filesystem::create_directories(folder.parent_path());
  { std::ofstream blocker(folder); }
  ASSERT_TRUE(call(app::connect_command(ctx, "abat", 15)).has_value());

  const auto saved = call(app::save_settings_command(ctx, "ws://new:1/api/ws/l2", "key", "ws://new:1/api/ws/luld"));
  // Removed before the checks, so that later saves can create the folder again even if a check
  // below fails.
  std::filesystem::remove(folder);
  EXPECT_FALSE(saved.has_value());
  EXPECT_NE(saved.error().message.find(file().string()), std::string::npos)
      << "the error names the file: " << saved.error().message;
  EXPECT_EQ(state->settings.get(), (app::AppSettings{relay.url(), std::nullopt, luld.url("/api/ws/luld")}))
      << "the next connect must not use settings that were not saved";
  EXPECT_EQ(handle->events("connection-status").size(), 1u) << "no reconnect after a failed save";
}

}  // namespace
}  // namespace quillmark::test
