// The display settings through the page's commands: saved with the dialog's other settings, a save that
// changes only them keeps the connection, and the zoom is kept on its own without pinning the connection
// settings that came from the command line.

#include <filesystem>
#include <fstream>
#include <iterator>

#include "app/connection/connect.hpp"
#include "app/settings/settings_commands.hpp"
#include "app/settings/settings.hpp"
#include "tests/app/support/app_fixture.hpp"

namespace quillmark::test {
namespace {

class DisplaySettingsCommands : public AppTest {
 protected:
  void SetUp() override {
    AppTest::SetUp();
    std::filesystem::remove(file());  // HOME is shared by the whole test program
  }

  static std::filesystem::path file() { return *app::SavedSettings::config_path(); }
  static app::SavedSettings saved() {
    std::ifstream in(file());
    return app::SavedSettings::parse(std::string(std::istreambuf_iterator<char>(in), {}));
  }
  nlohmann::ordered_json display() { return call(app::get_display_settings_command(ctx))->json; }

  app::CommandOutcome save(const std::string& remote, app::DisplayChanges changes) {
    return call(app::save_settings_command(ctx, remote, "", luld.url("/api/ws/luld"), changes));
  }
};

TEST_F(DisplaySettingsCommands, ASaveThatChangesOnlyDisplaySettingsKeepsTheConnection) {
  EXPECT_EQ(display().dump(),
            R"({"large_print_size":null,"zoom_percent":100,"colour_blind_safe":false,"journal_enabled":true})");
  ASSERT_TRUE(call(app::connect_command(ctx, "abat", 15)).has_value());
  ASSERT_TRUE(relay.wait_for_texts(0, 1));

  app::DisplayChanges changes;
  changes.large_print_size = std::optional<std::int64_t>{2500};
  changes.colour_blind_safe = true;
  ASSERT_TRUE(save(relay.url(), changes).has_value());
  EXPECT_EQ(display().dump(),
            R"({"large_print_size":2500,"zoom_percent":100,"colour_blind_safe":true,"journal_enabled":true})");
  EXPECT_EQ(saved(), (app::SavedSettings{relay.url(), std::nullopt, luld.url("/api/ws/luld"), {2500, 100, true}}));
  EXPECT_EQ(handle->events("connection-status").size(), 1u) << "no reconnect";
  EXPECT_EQ(relay.connection_count(), 1u);

  // Saving the same values again reconnects, as a save always did; so does a new URL with new display values.
  ASSERT_TRUE(save(relay.url(), changes).has_value());
  EXPECT_EQ(handle->events("connection-status").size(), 2u);
  changes.colour_blind_safe = false;
  WsServer other;
  ASSERT_TRUE(save(other.url(), changes).has_value());
  ASSERT_TRUE(other.wait_for_texts(0, 1));
  EXPECT_EQ(handle->events("connection-status").size(), 3u);
  EXPECT_EQ(saved().display, (app::DisplaySettings{2500, 100, false}));

  // A caller that sends only the connection settings keeps the display settings.
  ASSERT_TRUE(call(app::save_settings_command(ctx, other.url(), "", luld.url("/api/ws/luld"))).has_value());
  EXPECT_EQ(saved().display, (app::DisplaySettings{2500, 100, false}));
  (void)call(app::disconnect_command(ctx));
}

TEST_F(DisplaySettingsCommands, ZoomIsKeptAloneInTheFileWithinItsRange) {
  // The URLs came from the command line (no file yet): zooming must not write them into the file.
  struct Case {
    std::uint64_t asked;
    int kept;
  };
  for (const Case c : {Case{150, 150}, Case{1000, 200}, Case{10, 70}, Case{100, 100}}) {
    const auto outcome = call(app::set_zoom_command(ctx, c.asked));
    ASSERT_TRUE(outcome.has_value()) << outcome.error().message;
    EXPECT_EQ(outcome->json.dump(), fmt::format(R"({{"zoom_percent":{}}})", c.kept));
    EXPECT_EQ(display()["zoom_percent"], c.kept);
    EXPECT_EQ(saved(), (app::SavedSettings{std::nullopt, std::nullopt, std::nullopt, {std::nullopt, c.kept, false}}))
        << c.asked;
  }

  // Values the file holds stay as they are there; an unchanged zoom writes nothing.
  ASSERT_TRUE(
      app::save_settings_file(app::SavedSettings{"ws://saved", "k", std::nullopt, {700, 100, true}}).has_value());
  ASSERT_TRUE(call(app::set_zoom_command(ctx, 125)).has_value());
  EXPECT_EQ(saved(), (app::SavedSettings{"ws://saved", "k", std::nullopt, {700, 125, true}}));
  std::filesystem::remove(file());
  ASSERT_TRUE(call(app::set_zoom_command(ctx, 125)).has_value());
  EXPECT_FALSE(std::filesystem::exists(file()));
  EXPECT_EQ(state->settings.get().remote, relay.url()) << "the live connection settings are untouched";
}

}  // namespace
}  // namespace quillmark::test
