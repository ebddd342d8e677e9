// What the page's tests feed the page: the answers of the start-up commands and one payload of every event
// the page hears, taken from the real dispatcher and the real connection tasks over loopback feeds, and
// kept in tests/page/backend_payloads.json. The page tests answer and emit from that file, so they never
// test the page against a back end that cannot exist.
//
// Compared with the file on every run: the commands' answers whole, the events by shape (the same keys in
// the same order, values of the same JSON types), since their figures and times depend on timing. After a
// change of what the back end sends, QUILLMARK_WRITE_PAGE_PAYLOADS=1 rewrites the file (then run the page
// tests).

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <future>
#include <iterator>
#include <string>

#include <gtest/gtest.h>

#include "app/commands/dispatcher.hpp"
#include "app/settings/api_key_keeper.hpp"
#include "app/settings/settings.hpp"
#include "tests/app/support/app_fixture.hpp"

namespace quillmark::test {
namespace {

using nlohmann::ordered_json;

const std::filesystem::path payloads_file = QUILLMARK_PAGE_PAYLOADS;

/// A value's shape: objects keep their keys in order, arrays their first element's shape, the rest the name
/// of their JSON type.
ordered_json shape(const ordered_json& value) {
  if (value.is_object()) {
    ordered_json out = ordered_json::object();
    for (const auto& [key, item] : value.items()) out[key] = shape(item);
    return out;
  }
  if (value.is_array()) return value.empty() ? ordered_json::array() : ordered_json::array({shape(value.front())});
  if (value.is_number()) return "number";
  if (value.is_string()) return "string";
  if (value.is_boolean()) return "boolean";
  return "null";
}

class PagePayloads : public AppTest {
 protected:
  void SetUp() override {
    std::filesystem::remove(*app::SavedSettings::config_path());  // HOME is shared by the whole test program
    AppTest::SetUp();
  }
  void TearDown() override {
    AppTest::TearDown();
    std::filesystem::remove(*app::SavedSettings::config_path());
  }

  /// A command as the page sends it, through the dispatcher; its answer.
  ordered_json page_call(app::AppContext context, std::string name, nlohmann::json args) {
    std::promise<app::CommandOutcome> answered;
    auto outcome = answered.get_future();
    app::dispatch_command(rt.executor(), std::move(context), std::move(name), std::move(args),
                          [&](app::CommandOutcome result) { answered.set_value(std::move(result)); });
    auto result = outcome.get();
    EXPECT_TRUE(result.has_value()) << result.error().message;
    return result->json;
  }

  /// The last event `name` for which `pred` holds, once one has come.
  ordered_json event(const std::string& name, const std::function<bool(const ordered_json&)>& pred) {
    const auto holds = [&](const std::vector<Event>& events) {
      for (const auto& e : events) {
        if (e.name == name && pred(e.payload)) return true;
      }
      return false;
    };
    EXPECT_TRUE(handle->wait_until(holds)) << "no " << name << " event as wanted";
    ordered_json found;
    for (const auto& e : handle->events(name)) {
      if (pred(e.payload)) found = e.payload;
    }
    return found;
  }
};

const auto any = [](const ordered_json&) { return true; };

TEST_F(PagePayloads, TheFileHoldsWhatTheBackEndSends) {
  ordered_json got = ordered_json::object();

  // The start-up commands, on a state made as the program makes it (fixed URLs, so the answers are too).
  {
    const auto start_state = app::make_app_state(
        app::AppSettings{"ws://relay.local:30083/api/ws/l2", std::nullopt, "ws://relay.local:30083/api/ws/luld"}, 15,
        20, false);
    const app::AppContext start{handle, start_state};
    auto& commands = got["commands"];
    for (const char* name : {"get_state", "get_settings", "get_display_settings"}) {
      commands[name] = page_call(start, name, nlohmann::json::object());
    }
  }

  // The events: a connection with the LULD feed and the chart on, a book, a print that fires an alert, the
  // company, a band, beats that repeat the one before, and a settings file that cannot be read, moved aside by
  // the zoom key.
  page_call(ctx, "set_luld_enabled", {{"enabled", true}});
  page_call(ctx, "set_chart_visible", {{"visible", true}});
  page_call(ctx, "add_alert",
            {{"symbol", "ABAT"}, {"alert", {{"kind", "price"}, {"price", 12.34}, {"direction", "up"}}}});
  page_call(ctx, "connect", {{"symbol", "abat"}, {"depth", 15}});
  ASSERT_TRUE(relay.wait_for_texts(0, 1));
  ASSERT_TRUE(luld.wait_for_texts(0, 1));
  relay.send_texts(
      0, {depth_frame(0, 12.33, 300), depth_frame(0, 12.36, 200, "ask"),
          R"({"type":"trade","time":"09:30:01.2","price":12.30,"size":100,"exchange":"ARCA"})",
          R"({"type":"trade","time":"09:30:01.5","price":12.35,"size":700,"exchange":"NSDQ"})",
          R"({"type":"contract_info","long_name":"American Battery","industry":"Materials","category":"Metals"})"});
  luld.send_text(0, R"({"type":"Luld","data":{"symbol":"ABAT","limit_up":13.5,"limit_down":11.2,"indicator":"B"}})");
  std::ofstream(*app::SavedSettings::config_path()) << "{ not json";
  page_call(ctx, "set_zoom", {{"zoomPercent", 125}});

  auto& events = got["events"];
  events["connection-status"] = event("connection-status", [](const auto& p) { return p["connected"] == true; });
  events["depth-update"] =
      event("depth-update", [](const auto& p) { return !p["bids"].empty() && !p["asks"].empty(); });
  events["trade-update"] = event("trade-update", any);
  events["large-print"] = event("large-print", any);
  events["company-info"] = event("company-info", any);
  events["feed-health"] =
      event("feed-health", [](const auto& p) { return p["feed"] == "relay" && p["state"] == "live"; });
  events["luld-connection-status"] =
      event("luld-connection-status", [](const auto& p) { return p["connected"] == true; });
  events["luld-update"] = event("luld-update", any);
  events["alert"] = event("alert", any);
  events["settings-file"] = event("settings-file", [](const auto& p) { return p.is_object(); });
  events["chart-column"] = event("chart-column", any);
  events["journal-status"] = event("journal-status", [](const auto& p) { return p["journaling"] == true; });
  events["chart-idle"] = event("chart-idle", any);
  events["cvd-update"] = event("cvd-update", any);
  // The session just journaled, replayed: the replay bar's status.
  page_call(ctx, "disconnect", nlohmann::json::object());
  page_call(ctx, "start_replay", {{"symbol", "abat"}});
  events["replay-status"] = event("replay-status", [](const auto& p) { return p.is_object(); });

  // A keyring holding the key locked while the file has none: the window's notice.
  {
    struct LockedKeyring final : app::KeyStore {
      Result<std::optional<std::string>, app::KeyStoreError> read_key() override {
        return app::KeyStoreError{"the keyring holding the key is locked", false, true};
      }
      Result<void, app::KeyStoreError> write_key(const std::string&) override { return {}; }
      Result<void, app::KeyStoreError> clear_key() override { return {}; }
      std::string name() const override { return "the desktop keyring"; }
    };
    app::ApiKeyKeeper keeper(std::make_shared<LockedKeyring>());
    EXPECT_FALSE(keeper.key_at_start(ctx, app::SavedSettings{}).key);
  }
  events["keyring"] = event("keyring", any);

  if (std::getenv("QUILLMARK_WRITE_PAGE_PAYLOADS") != nullptr) {
    std::ofstream(payloads_file) << got.dump(2) << "\n";
    GTEST_SKIP() << "wrote " << payloads_file;
  }
  std::ifstream in(payloads_file);
  ASSERT_TRUE(in) << "no " << payloads_file << ": run with QUILLMARK_WRITE_PAGE_PAYLOADS=1";
  const auto kept = ordered_json::parse(std::string(std::istreambuf_iterator<char>(in), {}));
  const char* const rewrite = "the back end sends otherwise: QUILLMARK_WRITE_PAGE_PAYLOADS=1 rewrites the file";
  EXPECT_EQ(kept["commands"].dump(2), got["commands"].dump(2)) << rewrite;
  EXPECT_EQ(shape(kept["events"]).dump(2), shape(got["events"]).dump(2)) << rewrite;
}

}  // namespace
}  // namespace quillmark::test
