// The command dispatcher over the real command bodies and state: name matching, the shell's own rejections,
// and calls that reach their bodies.

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <vector>

#include "app/commands/dispatcher.hpp"
#include "app/state.hpp"
#include "src/runtime/runtime.hpp"
#include "tests/app/support/recording_handle.hpp"

namespace quillmark::app {
namespace {

using nlohmann::json;
using test::RecordingHandle;

// Runs commands through dispatch_command on a real runtime and hands the test their answers as
// plain values. gtest builds a new fixture for each test, so depth, flags and recorded window
// calls start afresh in each; within one test they carry over from call to call.
class DispatcherTest : public ::testing::Test {
 protected:
  // The dispatcher answers through a callback, so this blocks on a future that the callback
  // fulfils. A wait beyond 10 seconds is recorded as a failure, but get() then goes on waiting,
  // which keeps this stack frame alive: the callback refers to the promise and the counter in it.
  CommandOutcome call(std::string name, json args) {
    std::promise<CommandOutcome> answered;
    auto outcome = answered.get_future();
    // A plain int is enough. The callback increments it before set_value, and set_value
    // synchronises with get(), so the check after get() sees the write. With those two lines
    // swapped, this thread could read the counter while the callback was still writing it.
    int replies = 0;
    dispatch_command(runtime_.executor(), context_, std::move(name), std::move(args), [&](CommandOutcome result) {
      ++replies;
      answered.set_value(std::move(result));
    });
    EXPECT_EQ(outcome.wait_for(std::chrono::seconds(10)), std::future_status::ready);
    auto result = outcome.get();
    EXPECT_EQ(replies, 1);
    return result;
  }

  // Reads the state back through the dispatcher itself, passing null because get_state needs no
  // arguments. Going through text gives a plain json value, so the checks look fields up by name
  // and don't depend on their order.
  json state() {
    auto outcome = call("get_state", nullptr);
    // gtest evaluates the streamed text only when the check fails, so error() is read only when
    // there is an error to read.
    EXPECT_TRUE(outcome.has_value()) << outcome.error().message;
    return json::parse(outcome->json.dump());
  }

  // Declared first and so destroyed last: the handle and the context members go before the runtime
  // that ran their commands.
  runtime::Runtime runtime_{2};
  // Shared with the context below, whose initialiser needs it, so it must stay declared above
  // context_. The test keeps its own pointer in order to read back what the command bodies asked
  // of the window.
  std::shared_ptr<RecordingHandle> handle_ = std::make_shared<RecordingHandle>();
  // The start depth of 5 lies below the 10 that set_depth and connect raise small values to.
  // Either body would therefore leave at least 10 behind, and a 5 read back later shows that
  // neither stored a depth.
  AppContext context_{
      handle_, make_app_state(AppSettings{"ws://127.0.0.1:9/api/ws/l2", std::nullopt, "ws://127.0.0.1:9/api/ws/luld"},
                              5, 10, false)};
};

// Sends every bad call through one shared context and then looks at the state once. A rejection
// must give the exact message and must leave no trace, so a body that ran by mistake in a row
// shows up in the checks at the end.
TEST_F(DispatcherTest, RejectsBeforeTheBodyRuns) {
  struct Case {
    const char* name;
    // nlohmann::json turns a braced list of pairs that start with a string into an object, so
    // {{"depth", "20"}} is {"depth":"20"}. Arrays and empty objects are spelt out with json::array
    // and json::object to leave no doubt.
    json args;
    // Compared with the whole message, so the wording is part of what is tested. For numbers the
    // sign and fraction checks come before the range: largePrintSize -3 and 1.5 are "not a
    // non-negative integer", while 0 passes that step and fails as "not a whole number from 1 up".
    std::string error;
  };
  // Names match exactly, so a capital letter or a trailing space makes a command unknown. Null or
  // array arguments count as an object without keys, which gives the missing key message. A
  // required key sent as null is a type error instead, but an optional one sent as null is passed
  // over: with largePrintSize null, the error reported is the one for colourBlindSafe.
  const Case cases[] = {
      {"nope", json::object(), "Command nope not found"},
      {"Get_State", nullptr, "Command Get_State not found"},
      {"get_state ", nullptr, "Command get_state  not found"},
      {"set_depth", json::object(), "command set_depth missing required key depth"},
      {"set_depth", nullptr, "command set_depth missing required key depth"},
      {"set_depth", json::array({20}), "command set_depth missing required key depth"},
      {"set_depth",
       {{"depth", "20"}},
       "invalid args `depth` for command `set_depth`: type must be number, but is string"},
      {"set_depth",
       {{"depth", nullptr}},
       "invalid args `depth` for command `set_depth`: type must be number, but is null"},
      {"set_depth",
       {{"depth", -5}},
       "invalid args `depth` for command `set_depth`: number -5 is not a non-negative integer"},
      {"set_depth",
       {{"depth", 12.5}},
       "invalid args `depth` for command `set_depth`: number 12.5 is not a non-negative integer"},
      {"set_depth", {{"Depth", 20}}, "command set_depth missing required key depth"},
      {"set_stats_visible",
       {{"visible", "false"}},
       "invalid args `visible` for command `set_stats_visible`: type must be boolean, but is string"},
      {"set_always_on_top",
       {{"enabled", 1}},
       "invalid args `enabled` for command `set_always_on_top`: type must be boolean, but is number"},
      {"set_luld_enabled", json::object(), "command set_luld_enabled missing required key enabled"},
      // The first bad argument in parameter order is the one reported.
      {"connect", {{"depth", 10}}, "command connect missing required key symbol"},
      {"connect",
       {{"symbol", 5}, {"depth", "x"}},
       "invalid args `symbol` for command `connect`: type must be string, but is number"},
      {"connect",
       {{"symbol", "ABAT"}, {"depth", "10"}},
       "invalid args `depth` for command `connect`: type must be number, but is string"},
      // Page argument keys are camel case.
      {"save_settings",
       {{"remote", "ws://a"}, {"api_key", "k"}, {"luldWsUrl", "ws://b"}},
       "command save_settings missing required key apiKey"},
      {"save_settings",
       {{"remote", "ws://a"}, {"apiKey", "k"}, {"luld_ws_url", "ws://b"}},
       "command save_settings missing required key luldWsUrl"},
      // The dialog's display settings are optional, but checked when sent.
      {"save_settings",
       {{"remote", "ws://a"}, {"apiKey", "k"}, {"luldWsUrl", "ws://b"}, {"largePrintSize", 0}},
       "invalid args `largePrintSize` for command `save_settings`: number 0 is not a whole number from 1 up"},
      {"save_settings",
       {{"remote", "ws://a"}, {"apiKey", "k"}, {"luldWsUrl", "ws://b"}, {"largePrintSize", -3}},
       "invalid args `largePrintSize` for command `save_settings`: number -3 is not a non-negative integer"},
      {"save_settings",
       {{"remote", "ws://a"}, {"apiKey", "k"}, {"luldWsUrl", "ws://b"}, {"largePrintSize", 1.5}},
       "invalid args `largePrintSize` for command `save_settings`: number 1.5 is not a non-negative integer"},
      {"save_settings",
       {{"remote", "ws://a"}, {"apiKey", "k"}, {"luldWsUrl", "ws://b"}, {"largePrintSize", "1000"}},
       "invalid args `largePrintSize` for command `save_settings`: type must be number, but is string"},
      {"save_settings",
       {{"remote", "ws://a"},
        {"apiKey", "k"},
        {"luldWsUrl", "ws://b"},
        {"largePrintSize", nullptr},
        {"colourBlindSafe", "yes"}},
       "invalid args `colourBlindSafe` for command `save_settings`: type must be boolean, but is string"},
      {"set_zoom", json::object(), "command set_zoom missing required key zoomPercent"},
      {"set_zoom",
       {{"zoomPercent", "150"}},
       "invalid args `zoomPercent` for command `set_zoom`: type must be number, but is string"},
      {"get_chart_history",
       {{"since", -1}},
       "invalid args `since` for command `get_chart_history`: number -1 is not a non-negative integer"},
      {"get_chart_history",
       {{"reduceTo", 0}},
       "invalid args `reduceTo` for command `get_chart_history`: number 0 is not a whole number from 1 to 4096"},
      {"get_chart_history",
       {{"reduceTo", 4097}},
       "invalid args `reduceTo` for command `get_chart_history`: number 4097 is not a whole number from 1 to 4096"},
      {"set_chart_visible", json::object(), "command set_chart_visible missing required key visible"},
      {"set_book_width", json::object(), "command set_book_width missing required key width"},
      // The alerts' commands check the whole alert before the body runs.
      {"list_alerts", json::object(), "command list_alerts missing required key symbol"},
      {"add_alert", {{"symbol", "ABAT"}}, "command add_alert missing required key alert"},
      {"add_alert", {{"alert", {{"kind", "feed"}}}}, "command add_alert missing required key symbol"},
      {"add_alert",
       {{"symbol", "ABAT"}, {"alert", "feed"}},
       "invalid args `alert` for command `add_alert`: the alert is not a JSON object"},
      {"add_alert",
       {{"symbol", "ABAT"}, {"alert", {{"kind", "price"}, {"price", 0}, {"direction", "up"}}}},
       "invalid args `alert` for command `add_alert`: price is not above 0"},
      {"add_alert",
       {{"symbol", "ABAT"}, {"alert", {{"kind", "price"}, {"price", -12.34}, {"direction", "up"}}}},
       "invalid args `alert` for command `add_alert`: price is not above 0"},
      {"add_alert",
       {{"symbol", "ABAT"}, {"alert", {{"kind", "price"}, {"price", "NaN"}, {"direction", "up"}}}},
       "invalid args `alert` for command `add_alert`: price is not a number"},
      {"add_alert",
       {{"symbol", "ABAT"}, {"alert", {{"kind", "price"}, {"price", nullptr}, {"direction", "up"}}}},
       "invalid args `alert` for command `add_alert`: price is not a number"},
      {"add_alert",
       {{"symbol", "ABAT"}, {"alert", {{"kind", "price"}, {"price", 2e9}, {"direction", "up"}}}},
       "invalid args `alert` for command `add_alert`: price is not from 0.0001 to 1000000000"},
      {"add_alert",
       {{"symbol", "ABAT"}, {"alert", {{"kind", "price"}, {"price", 12.34}, {"direction", "sideways"}}}},
       "invalid args `alert` for command `add_alert`: direction is not up, down or either"},
      {"add_alert",
       {{"symbol", "ABAT"}, {"alert", {{"kind", "price"}, {"price", 12.34}}}},
       "invalid args `alert` for command `add_alert`: direction is not up, down or either"},
      {"add_alert",
       {{"symbol", "ABAT"}, {"alert", {{"kind", "luld"}, {"distance_percent", 0.001}}}},
       "invalid args `alert` for command `add_alert`: distance_percent is not a number from 0.01 to 50"},
      {"add_alert",
       {{"symbol", "ABAT"}, {"alert", {{"kind", "luld"}, {"distance_percent", 50.01}}}},
       "invalid args `alert` for command `add_alert`: distance_percent is not a number from 0.01 to 50"},
      {"add_alert",
       {{"symbol", "ABAT"}, {"alert", {{"kind", "sound"}}}},
       "invalid args `alert` for command `add_alert`: kind is not one of price, luld, large_print, feed"},
      {"add_alert",
       {{"symbol", "ABAT"}, {"alert", json::object()}},
       "invalid args `alert` for command `add_alert`: kind is not one of price, luld, large_print, feed"},
      {"add_alert",
       {{"symbol", "ABAT"}, {"alert", {{"kind", "feed"}, {"repeat", "twice"}}}},
       "invalid args `alert` for command `add_alert`: repeat is not once or every"},
      {"add_alert",
       {{"symbol", "ABAT"}, {"alert", {{"kind", "feed"}, {"enabled", 1}}}},
       "invalid args `alert` for command `add_alert`: enabled is not true or false"},
      {"add_alert",
       {{"symbol", "ABAT"}, {"alert", {{"kind", "large_print"}, {"min_size", 0}}}},
       "invalid args `alert` for command `add_alert`: min_size is not null or a whole number from 1 up"},
      {"add_alert",
       {{"symbol", "ABAT"}, {"alert", {{"kind", "large_print"}, {"min_size", 2.5}}}},
       "invalid args `alert` for command `add_alert`: min_size is not null or a whole number from 1 up"},
      {"add_alert",
       {{"symbol", "ABAT"}, {"alert", {{"kind", "feed"}, {"after_seconds", 3601}}}},
       "invalid args `alert` for command `add_alert`: after_seconds is not a whole number from 1 to 3600"},
      {"add_alert",
       {{"symbol", "ABAT"}, {"alert", {{"kind", "feed"}, {"after_seconds", 0}}}},
       "invalid args `alert` for command `add_alert`: after_seconds is not a whole number from 1 to 3600"},
      {"update_alert",
       {{"symbol", "ABAT"}, {"alert", {{"kind", "feed"}}}},
       "invalid args `alert` for command `update_alert`: id is not a whole number from 1 to 9007199254740991"},
      {"update_alert",
       {{"symbol", "ABAT"}, {"alert", {{"id", 1.5}, {"kind", "feed"}}}},
       "invalid args `alert` for command `update_alert`: id is not a whole number from 1 to 9007199254740991"},
      {"remove_alert", {{"symbol", "ABAT"}}, "command remove_alert missing required key id"},
      {"remove_alert",
       {{"symbol", "ABAT"}, {"id", -1}},
       "invalid args `id` for command `remove_alert`: number -1 is not a non-negative integer"},
      {"set_alerts_muted",
       {{"muted", "yes"}},
       "invalid args `muted` for command `set_alerts_muted`: type must be boolean, but is string"},
  };
  // Several rows share a command name, so a failure prints the arguments as well to tell which row
  // it was.
  for (const auto& c : cases) {
    const auto outcome = call(c.name, c.args);
    EXPECT_FALSE(outcome.has_value()) << c.name << " " << c.args.dump();
    EXPECT_EQ(outcome.error().message, c.error) << c.name << " " << c.args.dump();
  }
  // None of the bodies ran: the state and the window are as they started.
  const auto after = state();
  // Still the start value. Had a set_depth row been coerced, for example "20" to 20 or -5 raised
  // to the lower bound, this would read 10 or more.
  EXPECT_EQ(after["depth"], 5);
  EXPECT_EQ(after["connected"], false);
  // The row above sends the text "false"; taken as a boolean it would have hidden the statistics.
  EXPECT_EQ(after["stats_visible"], true);
  EXPECT_EQ(after["always_on_top"], false);
  // The body of set_always_on_top reaches the window through this handle, so an accepted enabled:
  // 1 would have left a call here.
  EXPECT_TRUE(handle_->calls().empty());
}

// Follows accepted calls through to their effect. The calls share one state, so their order
// matters: the first payload must be read before the setters change it, and the window calls are
// compared as one list at the end.
TEST_F(DispatcherTest, StartsTheNamedBodyWithItsArguments) {
  // get_state answers with the state payload, keys in order.
  const auto initial = call("get_state", json::object());
  ASSERT_TRUE(initial.has_value()) << initial.error().message;
  // Compared as text, because the order of keys and the explicit nulls are part of the payload. A
  // new state field has to be added here and in the matching test of the connection commands,
  // which differs in its start depth of 15.
  EXPECT_EQ(
      initial->json.dump(),
      R"({"symbol":null,"connected":false,"depth":5,"ibkr_rows":10,"company_info":null,"stats_visible":true,)"
      R"("always_on_top":false,"luld_enabled":false,"feeds":{)"
      R"("relay":{"feed":"relay","state":"disconnected","reason":null,"http_status":null,"since_last_message":null,"retry_in":null},)"
      R"("luld":{"feed":"luld","state":"disconnected","reason":null,"http_status":null,"since_last_message":null,"retry_in":null}},)"
      R"("settings_file":null,"keyring_locked":false,"luld_band":null,"journal":null,"replay":null,"chart_visible":false,"grouping":1,"ladder_columns":[],)"
      R"("order_flow":{"window_seconds":5,"min_change":0,"cvd_min_size":null,"cvd_max_size":null,)"
      R"("cvd_reset_at_open":false,"cvd":0},"book_width":520})");

  // Arguments reach the bodies; extra keys are ignored.
  for (auto [name, args] : std::vector<std::pair<std::string, json>>{{"set_depth", {{"depth", 3}, {"unused", "x"}}},
                                                                     {"set_stats_visible", {{"visible", false}}},
                                                                     {"set_always_on_top", {{"enabled", true}}}}) {
    const auto outcome = call(name, args);
    EXPECT_TRUE(outcome.has_value()) << name << ": " << outcome.error().message;
    // These setters answer JSON null, so their effect has to be read back through get_state.
    EXPECT_TRUE(outcome->json.is_null()) << name;
  }
  const auto after = state();
  EXPECT_EQ(after["depth"], 10);  // raised to the lower bound by the body
  EXPECT_EQ(after["stats_visible"], false);
  EXPECT_EQ(after["always_on_top"], true);

  const auto settings = call("get_settings", nullptr);
  ASSERT_TRUE(settings.has_value());
  // The context was built without an API key, and the reply gives that as an empty string, not
  // null. Reply keys are snake case although save_settings takes camel case arguments.
  EXPECT_EQ(settings->json.dump(),
            R"({"remote":"ws://127.0.0.1:9/api/ws/l2","api_key":"","luld_ws_url":"ws://127.0.0.1:9/api/ws/luld"})");

  const auto display = call("get_display_settings", nullptr);
  ASSERT_TRUE(display.has_value());
  EXPECT_EQ(display->json.dump(),
            R"({"large_print_size":null,"zoom_percent":100,"colour_blind_safe":false,"journal_enabled":true})");
  // The zoom it already has: nothing to write.
  const auto zoom = call("set_zoom", {{"zoomPercent", 100}});
  ASSERT_TRUE(zoom.has_value()) << zoom.error().message;
  // Unlike the setters above, set_zoom answers with the zoom now in force.
  EXPECT_EQ(zoom->json.dump(), R"({"zoom_percent":100})");

  EXPECT_TRUE(call("close_window", nullptr).has_value());
  // The complete list in call order. The depth, statistics and zoom commands also ran in this test
  // and left nothing in it.
  EXPECT_EQ(handle_->calls(), (std::vector<std::string>{"always_on_top true", "close_window"}));
}

// Separates two sources of errors: a blank symbol is still a string, so the dispatcher lets it
// through and the body refuses it after trimming. The body's message arrives without the "invalid
// args" wrapping that the dispatcher puts around its own.
TEST_F(DispatcherTest, ConnectRunsTheBodyAndItsErrorsComeBackAsTheyAre) {
  const auto empty = call("connect", {{"symbol", "   "}, {"depth", 20}});
  EXPECT_FALSE(empty.has_value());
  EXPECT_EQ(empty.error().message, "Symbol cannot be empty");

  // The fixture starts no server for its relay URL, so success here means that the connection was
  // started, not that a relay answered.
  const auto connected = call("connect", {{"symbol", " abat "}, {"depth", 20}});
  EXPECT_TRUE(connected.has_value()) << connected.error().message;
  const auto after = state();
  EXPECT_EQ(after["symbol"], "ABAT");
  EXPECT_EQ(after["connected"], true);
  // 20 is above the lower bound of 10 and is stored as given.
  EXPECT_EQ(after["depth"], 20);
  EXPECT_TRUE(call("disconnect", nullptr).has_value());
  EXPECT_EQ(state()["connected"], false);
}

}  // namespace
}  // namespace quillmark::app
