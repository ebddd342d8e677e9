// Alerts through the real path: the page's commands keep them in the settings file and live; relay frames from a
// loopback relay fire them in the back end, which tells the page ("alert"), the desktop (notify_alert) and its log.

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include "app/alerts/alert.hpp"
#include "app/alerts/alert_commands.hpp"
#include "app/connection/connect.hpp"
#include "app/settings/settings.hpp"
#include "tests/app/support/app_fixture.hpp"

namespace quillmark::test {
namespace {

std::string trade(double price, std::int64_t size = 100) {
  return fmt::format(R"({{"type":"trade","time":"t","price":{},"size":{},"exchange":"NSDQ"}})", price, size);
}

std::int64_t now_ms() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
      .count();
}

app::Alert alert_from(const char* json_text) {
  auto alert = app::parse_alert(nlohmann::json::parse(json_text), app::AlertIdRule::ignored);
  EXPECT_TRUE(alert) << json_text;
  return *alert;
}

class Alerts : public AppTest {
 protected:
  void SetUp() override {
    AppTest::SetUp();
    std::filesystem::remove(file());  // HOME is shared by the whole test program
  }
  void TearDown() override {
    AppTest::TearDown();
    std::filesystem::remove(file());
  }

  static std::filesystem::path file() { return *app::SavedSettings::config_path(); }

  nlohmann::ordered_json add(const char* symbol, const char* alert) {
    const auto outcome = call(app::add_alert_command(ctx, symbol, alert_from(alert)));
    EXPECT_TRUE(outcome.has_value()) << outcome.error().message;
    return outcome->json;
  }
  nlohmann::ordered_json list(const char* symbol) {
    const auto outcome = call(app::list_alerts_command(ctx, symbol));
    EXPECT_TRUE(outcome.has_value()) << outcome.error().message;
    return outcome->json;
  }
  std::vector<nlohmann::ordered_json> alert_events() {
    std::vector<nlohmann::ordered_json> out;
    for (const auto& event : handle->events("alert")) out.push_back(event.payload);
    return out;
  }
  void connect_abat() {
    ASSERT_TRUE(call(app::connect_command(ctx, "abat", 10)).has_value());
    ASSERT_TRUE(relay.wait_for_texts(0, 1));
  }
};

TEST_F(Alerts, APriceAlertAddedByTheCommandFiresOnceWhenRelayTradesCrossTheLevel) {
  connect_abat();
  const auto before = now_ms();
  EXPECT_EQ(add(" abat", R"({"kind":"price","price":12.34,"direction":"up","enabled":true,"repeat":"every"})").dump(),
            R"({"id":1,"kind":"price","enabled":true,"repeat":"every","price":12.34,"direction":"up"})");
  EXPECT_EQ(add("ABAT", R"({"kind":"price","price":12.0,"direction":"down"})")["id"], 2);
  // Another symbol's alert at the same level: not this connection's.
  EXPECT_EQ(add("XYZ", R"({"kind":"price","price":12.34,"direction":"either"})")["id"], 3);

  // Up through 12.34 by a jump, then a wobble around the level within the hysteresis; then down through 12.00,
  // which fires last, so every print before it has been seen.
  relay.send_texts(0, {trade(12.30), trade(12.32), trade(12.35), trade(12.34), trade(12.33), trade(12.35), trade(12.33),
                       trade(12.34), trade(11.99)});
  ASSERT_TRUE(handle->wait_for("alert", 2));
  const auto events = alert_events();
  ASSERT_EQ(events.size(), 2u);
  EXPECT_EQ(events[0]["id"], 1);
  EXPECT_EQ(events[0]["symbol"], "ABAT");
  EXPECT_EQ(events[0]["kind"], "price");
  EXPECT_EQ(events[0]["text"], "ABAT crossed up through 12.34 at 12.35");
  EXPECT_EQ(events[0]["repeats"], 0);
  EXPECT_GE(events[0]["time"].get<std::int64_t>(), before);
  EXPECT_LE(events[0]["time"].get<std::int64_t>(), now_ms());
  EXPECT_EQ(events[1]["text"], "ABAT crossed down through 12.00 at 11.99");

  // The desktop got the same two, with a sound.
  const auto notices = handle->notices();
  ASSERT_EQ(notices.size(), 2u);
  EXPECT_EQ(notices[0].id, 1u);
  EXPECT_EQ(notices[0].symbol, "ABAT");
  EXPECT_EQ(notices[0].title, "ABAT alert");
  EXPECT_TRUE(notices[0].body.starts_with("ABAT crossed up through 12.34 at 12.35 \u2014 ")) << notices[0].body;
  EXPECT_TRUE(notices[0].sound);

  // list_alerts: the symbol's alerts, and the log as the events said it.
  const auto listed = list("abat");
  EXPECT_EQ(listed["alerts"].size(), 2u);
  EXPECT_EQ(listed["log"].dump(), nlohmann::ordered_json(events).dump());
  EXPECT_EQ(listed["muted"], false);
  EXPECT_EQ(list("XYZ")["alerts"].size(), 1u);

  // The settings file holds both symbols' alerts.
  const auto saved = app::SavedSettings::load().alerts;
  EXPECT_EQ(saved.of("ABAT").size(), 2u);
  EXPECT_EQ(saved.of("XYZ").size(), 1u);

  // An update is live at once: the new level fires, the old one no longer does.
  const auto updated = call(app::update_alert_command(ctx, "ABAT", [] {
    auto alert = alert_from(R"({"kind":"price","price":12.5,"direction":"up"})");
    alert.id = 1;
    return alert;
  }()));
  ASSERT_TRUE(updated.has_value()) << updated.error().message;
  EXPECT_EQ(updated->json["price"], 12.5);
  // The removed alert 2 stays quiet when the price crosses 12.00 again.
  ASSERT_TRUE(call(app::remove_alert_command(ctx, "ABAT", 2)).has_value());
  relay.send_texts(0, {trade(12.40), trade(12.01), trade(11.90), trade(12.40), trade(12.55)});
  ASSERT_TRUE(handle->wait_for("alert", 3));
  EXPECT_EQ(alert_events().back()["text"], "ABAT crossed up through 12.50 at 12.55");
  EXPECT_EQ(alert_events().size(), 3u);
  EXPECT_EQ(app::SavedSettings::load().alerts.of("ABAT").size(), 1u);
}

TEST_F(Alerts, MutedOnceAlertsNotifyWithoutSoundAndAreSavedDisabled) {
  const auto muted = call(app::set_alerts_muted_command(ctx, true));
  ASSERT_TRUE(muted.has_value()) << muted.error().message;
  EXPECT_EQ(muted->json.dump(), R"({"muted":true})");
  EXPECT_TRUE(app::SavedSettings::load().alerts.muted);
  add("ABAT", R"({"kind":"large_print","min_size":5000,"repeat":"once"})");
  add("ABAT", R"({"kind":"luld","distance_percent":1.0})");
  connect_abat();

  state->luld_band.set(
      nlohmann::ordered_json{{"symbol", "ABAT"}, {"limit_up", 13.00}, {"limit_down", 11.00}, {"indicator", nullptr}});
  relay.send_texts(0, {trade(12.50, 100), trade(12.50, 6000), trade(12.90, 7000)});
  ASSERT_TRUE(handle->wait_for("alert", 2));
  const auto events = alert_events();
  EXPECT_EQ(events[0]["text"], "ABAT large print 6,000 at 12.50");
  EXPECT_EQ(events[1]["text"], "ABAT 0.8 % from the LULD up limit 13.00 at 12.90");
  for (const auto& notice : handle->notices()) EXPECT_FALSE(notice.sound);

  // "once": disabled live and in the file, while the connection runs.
  EXPECT_EQ(list("ABAT")["alerts"][0]["enabled"], false);
  ASSERT_TRUE(eventually([] { return !app::SavedSettings::load().alerts.of("ABAT").front().enabled; }));
  EXPECT_TRUE(app::SavedSettings::load().alerts.of("ABAT").back().enabled);
}

TEST_F(Alerts, TheBodiesRefuseUnknownIdsSymbolsAndTooManyAlerts) {
  add("ABAT", R"({"kind":"feed"})");
  auto unknown = alert_from(R"({"kind":"feed"})");
  unknown.id = 7;
  const struct {
    const char* name;
    app::CommandOutcome outcome;
    const char* error;
  } cases[] = {
      {"update, unknown id", call(app::update_alert_command(ctx, "ABAT", unknown)), "ABAT has no alert 7"},
      {"update, another symbol's id",
       call(app::update_alert_command(ctx, "XYZ",
                                      [] {
                                        auto alert = alert_from(R"({"kind":"feed"})");
                                        alert.id = 1;
                                        return alert;
                                      }())),
       "XYZ has no alert 1"},
      {"remove, unknown id", call(app::remove_alert_command(ctx, "abat", 7)), "ABAT has no alert 7"},
      {"remove, id 0", call(app::remove_alert_command(ctx, "ABAT", 0)), "ABAT has no alert 0"},
      {"add, no symbol", call(app::add_alert_command(ctx, " \t", unknown)), "Symbol cannot be empty"},
      {"list, a symbol too long", call(app::list_alerts_command(ctx, "ABCDEFGHIJKLM")),
       "Invalid symbol: longer than 12 characters"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_FALSE(c.outcome.has_value());
    EXPECT_EQ(c.outcome.error().message, c.error);
  }
  // A symbol keeps at most 100 alerts: 98 more put in place live, one added by the command, one refused.
  {
    auto settings = state->settings.lock();
    auto& kept = settings->alerts.by_symbol["ABAT"];
    for (std::uint64_t id = 2; id < 100; ++id) {
      kept.push_back(alert_from(R"({"kind":"large_print"})"));
      kept.back().id = id;
    }
  }
  EXPECT_EQ(add("ABAT", R"({"kind":"luld"})")["id"], 100);
  const auto refused = call(app::add_alert_command(ctx, "ABAT", alert_from(R"({"kind":"feed"})")));
  EXPECT_EQ(refused.error().message, "ABAT already has 100 alerts, the most a symbol keeps");
  // Nothing refused reached the file or the live alerts.
  EXPECT_EQ(app::SavedSettings::load().alerts.of("ABAT").size(), 100u);
  EXPECT_EQ(list("ABAT")["alerts"].size(), 100u);
  EXPECT_TRUE(app::SavedSettings::load().alerts.of("XYZ").empty());
}

TEST_F(Alerts, AFeedNotLiveForLongerThanItsSecondsFires) {
  add("ABAT", R"({"kind":"feed","after_seconds":1})");
  relay.set_mode(ServerMode::refuse);
  ASSERT_TRUE(call(app::connect_command(ctx, "abat", 10)).has_value());
  ASSERT_TRUE(handle->wait_for("alert", 1));
  const auto text = alert_events()[0]["text"].get<std::string>();
  EXPECT_TRUE(text.starts_with("ABAT feed not live for 1 s (")) << text;
}

}  // namespace
}  // namespace quillmark::test
