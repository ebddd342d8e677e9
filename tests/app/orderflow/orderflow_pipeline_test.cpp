// The order flow where the page meets it: frames from a loopback relay through the real depth and trades tasks
// into "depth-update" levels and "cvd-update"; the commands that choose the columns, with their refusals.
#include <filesystem>
#include <future>

#include "app/chart/chart_commands.hpp"
#include "app/commands/dispatcher.hpp"
#include "app/commands/view_commands.hpp"
#include "app/connection/connect.hpp"
#include "tests/app/support/app_fixture.hpp"

namespace quillmark::test {
namespace {

using nlohmann::json;

// The fixture sends commands the way the page does and reads the answers from the events recorded
// by the handle. Because those events pile up through a test, each wait needs a condition that
// older payloads cannot meet.
class OrderFlow : public AppTest {
 protected:
  void SetUp() override {
    AppTest::SetUp();
    // The refusal test checks that no settings file exists after its refused commands, so a file
    // left by an earlier test would make it fail.
    std::filesystem::remove(*app::SavedSettings::config_path());  // HOME is shared by the whole test program
  }

  // A command as the page sends it: through the dispatcher, arguments and all.
  app::CommandOutcome command(std::string name, json args) {
    // The promise turns the callback into a blocking call: get() holds the test until the
    // dispatcher has answered, so callers can check the outcome on the next line.
    std::promise<app::CommandOutcome> answered;
    auto outcome = answered.get_future();
    app::dispatch_command(rt.executor(), ctx, std::move(name), std::move(args),
                          [&](app::CommandOutcome result) { answered.set_value(std::move(result)); });
    return outcome.get();
  }

  // The newest "depth-update" that `ready` accepts, waiting for one.
  json depth_update_where(const std::function<bool(const json&)>& ready) {
    // A timeout fails the check without ending the test, and the caller then gets a null json. On
    // success the payload is copied out inside the predicate, so it is the very one that was
    // accepted.
    json found;
    EXPECT_TRUE(handle->wait_until([&](const std::vector<Event>& events) {
      // Walking backwards makes the newest match win. The name is tested first, so `ready` is only
      // given depth-update payloads and may index their keys freely.
      for (auto it = events.rbegin(); it != events.rend(); ++it) {
        if (it->name == "depth-update" && ready(it->payload)) {
          found = it->payload;
          return true;
        }
      }
      return false;
    })) << "no such depth-update; the last: "
        << (handle->events("depth-update").empty() ? "none" : handle->events("depth-update").back().raw);
    return found;
  }
};

TEST_F(OrderFlow, ABookWithAPullATradeAndAHiddenPrintGivesTheirFiguresOnlyInTheColumnsShown) {
  ASSERT_TRUE(call(app::connect_command(ctx, "ABAT", 10)).has_value());
  ASSERT_TRUE(relay.wait_for_texts(0, 1));
  relay.send_texts(0, {R"({"type":"snapshot","bids":[{"position":0,"price":4.5,"size":300,"exchange":"ARCA"}],)"
                       R"("asks":[{"position":0,"price":4.52,"size":400,"exchange":"ARCA"},)"
                       R"({"position":1,"price":4.53,"size":500,"exchange":"NSDQ"}]})"});
  // No column shown: the payload and its levels are as they always were.
  const auto plain = depth_update_where([](const json& update) { return update["asks"].size() == 2; });
  std::vector<std::string> keys;
  for (const auto& [key, value] : plain.items()) keys.push_back(key);
  // The keys stand in alphabetical order because nlohmann::json sorts them; this checks which keys
  // are there, not the order in which they were sent.
  EXPECT_EQ(keys, (std::vector<std::string>{"asks", "best_ask", "best_bid", "bids", "cumulative_delta", "downticks",
                                            "grouping", "pressure", "pressure_z", "refused", "spread", "total_volume",
                                            "update_count", "upticks", "vwap"}));
  for (const auto& level : plain["asks"]) {
    EXPECT_EQ(level.size(), 3u) << level.dump() << ": price, total_size, exchanges and nothing else";
  }
  EXPECT_EQ(plain["bids"][0].size(), 3u);

  ASSERT_TRUE(command("set_ladder_columns", {{"columns", {"traded", "flow", "session"}}}).has_value());
  // The three cases differ in how size and prints relate. At 4.53 the size falls from 500 to 200
  // without a print, at 4.52 it falls from 400 to 300 with a print of 100, and at 4.50 a print of
  // 500 leaves the 300 as it was.
  relay.send_texts(0, {
                          // NSDQ pulls 300 at 4.53: no print takes it.
                          depth_frame(1, 4.53, 200, "ask", 1, "NSDQ"),
                          // A buyer takes 100 at 4.52 from ARCA, whose row shows it.
                          R"({"type":"trade","time":"t1","price":4.52,"size":100,"exchange":"ARCA"})",
                          depth_frame(0, 4.52, 300, "ask", 1, "ARCA"),
                          // A seller prints 500 at the 4.50 bid, which showed 300 and does not change: hidden.
                          R"({"type":"trade","time":"t2","price":4.5,"size":500,"exchange":"EDGX"})",
                      });
  // Once the matching window has passed, the pull and the hidden print are known.
  const auto update = depth_update_where([](const json& u) {
    // Both keys are awaited together, since a payload that has only one of them would fail the
    // checks on the other.
    return u["asks"].size() == 2 && u["asks"][1].contains("flow") && u["bids"][0].contains("hidden");
  });
  const auto& bid = update["bids"][0];
  const auto& best_ask = update["asks"][0];
  const auto& next_ask = update["asks"][1];
  EXPECT_EQ(bid["traded"], 500);
  // The shown 300 never shrank, so none of the 500 printed came out of it and the whole print
  // counts as hidden. The figure beyond is measured against the size shown instead: 500 - 300 =
  // 200.
  EXPECT_EQ(bid["hidden"], 500);
  EXPECT_EQ(bid["beyond"], 200) << "500 printed where 300 showed";
  EXPECT_FALSE(bid.contains("flow"));
  // The first figure holds what was sold at the price and the second what was bought, so the
  // seller's 500 stands first here and the buyer's 100 stands second at the best ask.
  EXPECT_EQ(bid["session"], json({500, 0, 0}));
  EXPECT_EQ(best_ask["traded"], 100);
  EXPECT_FALSE(best_ask.contains("hidden")) << "the print took the size that showed";
  EXPECT_FALSE(best_ask.contains("flow")) << "a traded decrease is no pull: " << best_ask.dump();
  EXPECT_EQ(best_ask["session"], json({0, 100, 0}));
  // The pull is signed: 200 - 500 = -300. The same change is also given by venue, under the
  // exchange named in the depth frame.
  EXPECT_EQ(next_ask["flow"], -300);
  EXPECT_EQ(next_ask["venue_flow"], json({{"NSDQ", -300}}));
  // Nothing printed at 4.53, and a figure with nothing to tell is left out of the level instead of
  // being sent as zero.
  EXPECT_FALSE(next_ask.contains("traded"));
  EXPECT_FALSE(next_ask.contains("session"));
  // The delta: 100 bought, 500 sold.
  ASSERT_TRUE(handle->wait_until([](const std::vector<Event>& events) {
    // The whole record is searched because the first print to arrive gives its own delta of 100
    // before the second brings it to 100 - 500 = -400.
    for (const auto& e : events) {
      if (e.name == "cvd-update" && e.payload["cvd"] == -400) return true;
    }
    return false;
  }));
  EXPECT_EQ(get_state()["order_flow"]["cvd"], -400);

  // Only the columns shown travel.
  ASSERT_TRUE(command("set_ladder_columns", {{"columns", {"flow"}}}).has_value());
  // The condition tells this payload from all earlier kinds: those sent with no column shown have
  // no flow, and those sent with all three have traded on the bid.
  const auto flow_only = depth_update_where([](const json& u) {
    return u["asks"].size() == 2 && u["asks"][1].contains("flow") && !u["bids"][0].contains("traded");
  });
  // Changing the columns does not start the figures again: the pull counted earlier is still -300.
  EXPECT_EQ(flow_only["asks"][1]["flow"], -300);
  EXPECT_FALSE(flow_only["bids"][0].contains("traded"));
  EXPECT_FALSE(flow_only["asks"][0].contains("session"));
  // Changes smaller than the minimum are not shown.
  ASSERT_TRUE(command("set_flow_min_change", {{"shares", 301}}).has_value());
  const auto filtered = depth_update_where([&](const json& u) {
    return u["asks"].size() == 2 && !u["asks"][1].contains("flow") && u["update_count"] == flow_only["update_count"];
  });
  EXPECT_FALSE(filtered["asks"][1].contains("venue_flow"));

  // Grouped by 5 ticks, the asks at 4.52 and 4.53 are one level at 4.55 whose figures are their sums.
  ASSERT_TRUE(command("set_flow_min_change", {{"shares", 0}}).has_value());
  ASSERT_TRUE(command("set_ladder_columns", {{"columns", {"traded", "flow", "session"}}}).has_value());
  ASSERT_TRUE(call(app::set_grouping_command(ctx, 5)).has_value());
  // Waiting for the grouping, the single ask and the session figure together passes over payloads
  // sent between the three commands.
  const auto grouped = depth_update_where(
      [](const json& u) { return u["grouping"] == 5 && u["asks"].size() == 1 && u["asks"][0].contains("session"); });
  ASSERT_EQ(grouped["asks"].size(), 1u);
  // Only 4.52 had a print and only 4.53 had a pull, so the sums are 100 + 0 traded and 0 - 300
  // flow, and each figure shows that its own price was taken into the group.
  EXPECT_EQ(grouped["asks"][0]["traded"], 100);
  EXPECT_EQ(grouped["asks"][0]["flow"], -300);
  EXPECT_EQ(grouped["asks"][0]["venue_flow"], json({{"NSDQ", -300}}));
  EXPECT_EQ(grouped["asks"][0]["session"], json({0, 100, 0}));

  // A reset of the delta is told to the page and kept in the chart's history.
  ASSERT_TRUE(command("reset_cvd", json::object()).has_value());
  ASSERT_TRUE(handle->wait_until([](const std::vector<Event>& events) {
    return !events.empty() && std::any_of(events.begin(), events.end(), [](const Event& e) {
      // The reset flag is needed beside the zero, since a delta can also stand at zero without
      // having been reset.
      return e.name == "cvd-update" && e.payload["reset"] == true && e.payload["cvd"] == 0;
    });
  }));
  const auto history = json::parse(call(app::get_chart_history_command(ctx, std::nullopt, std::nullopt))->text);
  EXPECT_TRUE(std::any_of(history["columns"].begin(), history["columns"].end(),
                          [](const json& column) { return column["cvd_reset"] == true; }));
  // Each row is the price in ten-thousandths followed by the session figures, so 4.50 becomes
  // 45000 and 4.52 becomes 45200. There is no row for 4.53, where nothing printed, and resetting
  // the delta leaves the profile as it was.
  EXPECT_EQ(history["profile"], json({{45000, 500, 0, 0}, {45200, 0, 100, 0}}));
}

TEST_F(OrderFlow, TheCommandsRefuseWhatCannotBeUsedAndKeepWhatCan) {
  struct Refusal {
    const char* name;
    json args;
    std::string error;
  };
  // The table covers unknown names, wrong types, a missing key, and values just past a limit: 0
  // and 61 lie on either side of the window's 1 to 60 seconds.
  for (const auto& r : std::vector<Refusal>{
           {"set_ladder_columns",
            {{"columns", {"traded", "volume"}}},
            R"(There is no ladder column "volume": choose "traded", "flow" or "session")"},
           {"set_ladder_columns",
            {{"columns", {1}}},
            R"(There is no ladder column 1: choose "traded", "flow" or "session")"},
           {"set_ladder_columns",
            {{"columns", "traded"}},
            R"(The columns must be a list of "traded", "flow" and "session")"},
           {"set_ladder_columns", json::object(), "command set_ladder_columns missing required key columns"},
           {"set_flow_window", {{"seconds", 0}}, "A window of 0 s cannot be used: choose 1 to 60 seconds"},
           {"set_flow_window", {{"seconds", 61}}, "A window of 61 s cannot be used: choose 1 to 60 seconds"},
           {"set_flow_window",
            {{"seconds", 2.5}},
            "invalid args `seconds` for command `set_flow_window`: 2.5 is not a whole number"},
           {"set_flow_min_change", {{"shares", -1}}, "A minimum change of -1 shares cannot be used: choose 0 or more"},
           {"set_cvd_filter",
            {{"minSize", 500}, {"maxSize", 100}},
            "The minimum size 500 is above the maximum size 100"},
           {"set_cvd_filter", {{"minSize", -1}}, "A print size cannot be below 0 shares"},
           {"set_cvd_reset_at_open",
            {{"enabled", "yes"}},
            "invalid args `enabled` for command `set_cvd_reset_at_open`: type must be boolean, but is string"},
       }) {
    SCOPED_TRACE(r.args.dump());
    const auto outcome = command(r.name, r.args);
    // This must stop the test when a command is accepted, because the next line reads an error
    // that such an outcome does not have.
    ASSERT_FALSE(outcome.has_value());
    EXPECT_EQ(outcome.error().message, r.error);
  }
  // Nothing refused reached the settings.
  EXPECT_EQ(state->settings.get().order_flow, app::OrderFlowSettings{});
  // Refusals must not even write the defaults: comparing the settings in memory alone would not
  // show a file that had been created.
  EXPECT_FALSE(std::filesystem::exists(*app::SavedSettings::config_path()));

  // The answer gives the columns in a fixed order and once each, whatever the request looked like:
  // session, traded, session comes back as traded, session.
  const auto columns = command("set_ladder_columns", {{"columns", {"session", "traded", "session"}}});
  ASSERT_TRUE(columns.has_value());
  EXPECT_EQ(columns->json.dump(), R"({"ladder_columns":["traded","session"]})");
  // 60 is the largest window allowed, so this is the accepted neighbour of the 61 refused above.
  EXPECT_EQ(command("set_flow_window", {{"seconds", 60}})->json.dump(), R"({"window_seconds":60})");
  EXPECT_EQ(command("set_flow_min_change", {{"shares", 200}})->json.dump(), R"({"min_change":200})");
  // A null maximum means no upper limit, and it is reported back as null rather than left out.
  EXPECT_EQ(command("set_cvd_filter", {{"minSize", 100}, {"maxSize", nullptr}})->json.dump(),
            R"({"minSize":100,"maxSize":null})");
  EXPECT_EQ(command("set_cvd_reset_at_open", {{"enabled", true}})->json.dump(), R"({"cvd_reset_at_open":true})");
  // The command needs no arguments and takes null as well as the empty object used in the other
  // test.
  EXPECT_EQ(command("reset_cvd", nullptr)->json.dump(), R"({"cvd":0})");

  const auto reported = get_state();
  EXPECT_EQ(reported["ladder_columns"].dump(), R"(["traded","session"])");
  EXPECT_EQ(reported["order_flow"].dump(),
            R"({"window_seconds":60,"min_change":200,"cvd_min_size":100,"cvd_max_size":null,)"
            R"("cvd_reset_at_open":true,"cvd":0})");
  // The fields are filled by position, so a change of their order in the struct must be followed
  // here. The first three are the columns, with flow off; the empty optional is the missing
  // maximum size.
  const app::OrderFlowSettings kept{true, false, true, 60, 200, 100, std::nullopt, true};
  EXPECT_EQ(state->settings.get().order_flow, kept);
  // Loading again reads the file, which shows that the accepted values were saved as well as held
  // in memory.
  EXPECT_EQ(app::SavedSettings::load().order_flow, kept);
  // A new connection starts from the kept settings.
  ASSERT_TRUE(call(app::connect_command(ctx, "ABAT", 10)).has_value());
  // These checks look at the objects that do the counting, not at the settings, so they fail if
  // connecting does not hand the kept values over.
  EXPECT_EQ(state->attribution.lock()->window_seconds(), 60);
  EXPECT_EQ(state->volume_delta.lock()->filter(), (app::orderflow::SizeFilter{100, std::nullopt}));
  EXPECT_TRUE(state->volume_delta.lock()->reset_at_open());
}

}  // namespace
}  // namespace quillmark::test
