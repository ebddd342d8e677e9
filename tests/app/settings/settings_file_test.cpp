// A settings file that is there but cannot be used, met the three ways a user meets it: at start-up (load,
// the WARN line and get_state's notice), with the zoom key (set_zoom) and with the dialog's Save
// (save_settings). Its bytes are never lost: they stay at the path, or are found whole in one
// `.unreadable-*` file beside it, and the user is told which file, why and what happened.

#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <regex>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "app/commands/state_commands.hpp"
#include "app/settings/settings_commands.hpp"
#include "app/settings/settings.hpp"
#include "app/settings/settings_notice.hpp"
#include "app/state.hpp"
#include "tests/app/support/fs_user.hpp"
#include "tests/app/support/recording_handle.hpp"
#include "tests/support/support.hpp"

namespace quillmark::test {
namespace {

namespace fs = std::filesystem;

/// The file's bytes, or a folder's entries and their bytes: what must survive whole.
std::string contents(const fs::path& path) {
  if (fs::is_directory(path)) {
    std::string all = "folder:";
    for (const auto& entry : fs::directory_iterator(path))
      all += entry.path().filename().string() + "=" + contents(entry.path()) + ";";
    return all;
  }
  std::ifstream in(path, std::ios::binary);
  std::string bytes(fs::file_size(path), '\0');
  in.read(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  return bytes;
}

/// The user's saved settings, as the bad files below spoil them.
const std::string kept =
    R"({"remote":"ws://kept:1/api/ws/l2","api_key":"kept-key-123","luld_ws_url":"ws://kept:1/api/ws/luld"})";

struct BadFile {
  const char* name;
  std::function<void(const fs::path& file)> make;  ///< puts it at the path (run as the test user)
  std::string bytes;                               ///< what `contents` must find afterwards
  std::string reason;                              ///< why it cannot be used, as the user is told
  bool movable = true;                             ///< false: its folder cannot be changed, so a save is refused
};

void write(const fs::path& file, const std::string& text) {
  fs::create_directories(file.parent_path());
  std::ofstream(file, std::ios::binary) << text;
}

std::vector<BadFile> bad_files() {
  std::string huge = kept;
  for (std::uint32_t x = 1; huge.size() < 50 * 1024 * 1024;) {
    x = x * 1664525u + 1013904223u;  // garbage, the same every run
    huge += static_cast<char>(x >> 24);
  }
  static constexpr char garbage_bytes[] = "\x89PNG\r\n\x1a\n\xff\xfe\0\x01 kept-key-123 \xc3";
  const std::string garbage(garbage_bytes, sizeof garbage_bytes - 1);
  const std::string out_of_range = kept.substr(0, kept.size() - 1) + R"(,"zoom_percent":300})";
  const auto plain = [](std::string text) { return [text](const fs::path& file) { write(file, text); }; };
  return {
      {"unreadable",
       [](const fs::path& file) {
         write(file, kept);
         fs::permissions(file, fs::perms::none);
       },
       kept, "Permission denied"},
      {"unreadable folder",
       [](const fs::path& file) {
         write(file, kept);
         fs::permissions(file.parent_path(), fs::perms::none);
       },
       kept, "Permission denied", false},
      {"directory",
       [](const fs::path& file) {
         fs::create_directories(file);
         write(file / "notes", kept);
       },
       "folder:notes=" + kept + ";", "not a regular file"},
      {"truncated", plain(kept.substr(0, 40)), kept.substr(0, 40), "not valid JSON (it ends too soon)"},
      {"out of range", plain(out_of_range), out_of_range, "zoom_percent is not a whole number from 70 to 200"},
      {"50 MB", plain(huge), huge, "larger than 1 MiB"},
      {"garbage", plain(garbage), garbage, "not valid UTF-8"},
      {"duplicated key", plain(R"({"api_key":"kept-key-123","api_key":"x"})"),
       R"({"api_key":"kept-key-123","api_key":"x"})", "the key \"api_key\" appears twice"},
  };
}

enum class Action { start, zoom_key, dialog_save };

const char* name_of(Action action) {
  switch (action) {
    case Action::start: return "start";
    case Action::zoom_key: return "zoom key";
    case Action::dialog_save: return "dialog save";
  }
  return "";
}

/// Sets the calling thread's file-system user; run on the runtime's one worker.
boost::asio::awaitable<uid_t> worker_acts_as_test_user(bool on) { co_return act_as_test_user(on); }

/// Each case in a fresh HOME owned by the test user; the runtime's one worker and the test thread act as that
/// user while the program touches the files.
class UnusableSettingsFile : public ::testing::Test {
 protected:
  void SetUp() override {
    home_ = scratch_dir() / "unusable-settings";
    fs::remove_all(home_);
    fs::create_directories(home_);
    give_to_test_user(home_);
    ::setenv("HOME", home_.c_str(), 1);
  }

  void TearDown() override {
    make_readable(home_);
    fs::remove_all(home_);
    ::setenv("HOME", scratch_dir().c_str(), 1);
  }

  fs::path dir() const { return home_ / ".config" / "corvane"; }
  fs::path file() const { return dir() / "quillmark-gui.json"; }

  std::set<std::string> entries() const {
    std::set<std::string> names;
    for (const auto& entry : fs::directory_iterator(dir())) names.insert(entry.path().filename().string());
    return names;
  }

  fs::path home_;
  runtime::Runtime rt{1};
};

TEST_F(UnusableSettingsFile, ItsBytesStayOrAreMovedAsideWholeAndTheUserIsTold) {
  Args args;
  args.remote = "ws://option/api/ws/l2";
  args.luld_ws_url = "ws://option/api/ws/luld";
  const std::regex moved_name(R"(quillmark-gui\.json\.unreadable-[0-9]{8}T[0-9]{6}Z)");

  for (const BadFile& bad : bad_files()) {
    for (const Action action : {Action::start, Action::zoom_key, Action::dialog_save}) {
      SCOPED_TRACE(std::string(bad.name) + ", " + name_of(action));
      make_readable(home_);
      fs::remove_all(home_ / ".config");
      LogCapture::clear();
      auto handle = std::make_shared<RecordingHandle>();
      app::CommandOutcome outcome;
      nlohmann::ordered_json notice_at_start;
      std::shared_ptr<app::AppState> state;
      {
        // The program's threads act as an ordinary user: modes hold for them.
        ActingAsTestUser as_user;
        ASSERT_EQ(run(rt, worker_acts_as_test_user(true)), switches_fs_user() ? test_user : ::geteuid());
        bad.make(file());

        // Start-up: the options fill in, the file is named once in a WARN line and in get_state.
        const app::LoadedSettings loaded = app::load_settings_at_start();
        EXPECT_EQ(loaded.settings, app::SavedSettings{});
        state = app::make_app_state(app::merge_settings(loaded.settings, args), 15, 10, false);
        state->settings_file.set(loaded.problem);
        const app::AppContext ctx{handle, state};
        notice_at_start = run(rt, app::get_state_command(ctx))->json["settings_file"];

        if (action == Action::zoom_key) outcome = run(rt, app::set_zoom_command(ctx, 125));
        if (action == Action::dialog_save) {
          outcome = run(rt, app::save_settings_command(ctx, "ws://new/api/ws/l2", "new-key", "ws://new/api/ws/luld"));
        }
        ASSERT_EQ(run(rt, worker_acts_as_test_user(false)), ::geteuid());
      }
      make_readable(home_);

      EXPECT_EQ(state->settings.get().remote,
                action == Action::dialog_save && outcome.has_value() ? "ws://new/api/ws/l2" : "ws://option/api/ws/l2");
      const std::string path = file().string();
      EXPECT_EQ(notice_at_start["path"], path);
      EXPECT_EQ(notice_at_start["problem"], bad.reason);
      EXPECT_EQ(notice_at_start["moved_to"], nullptr);
      const std::string message = notice_at_start["message"];
      EXPECT_NE(message.find(path), std::string::npos) << message;
      EXPECT_NE(message.find(bad.reason), std::string::npos) << message;
      EXPECT_NE(message.find("left as it is"), std::string::npos) << message;
      const auto warnings = [] {
        std::vector<std::string> lines;
        for (const auto& record : LogCapture::records()) {
          if (record.level == spdlog::level::warn) lines.push_back(record.message);
        }
        return lines;
      }();
      ASSERT_FALSE(warnings.empty());
      EXPECT_NE(warnings[0].find(path), std::string::npos) << warnings[0];
      EXPECT_NE(warnings[0].find("(" + bad.reason + ")"), std::string::npos) << warnings[0];

      if (action == Action::start || !bad.movable) {
        // The bytes stay where they are, alone.
        EXPECT_EQ(entries(), std::set<std::string>{"quillmark-gui.json"});
        EXPECT_TRUE(contents(file()) == bad.bytes) << "the file's bytes changed";
        EXPECT_EQ(warnings.size(), 1u);
        EXPECT_TRUE(handle->events("settings-file").empty());
        if (action != Action::start) {
          // The save is refused, naming the file, the reason and what to do.
          EXPECT_FALSE(outcome.has_value());
          for (const std::string& part : {path, bad.reason, std::string("not saved"), std::string("left as it is")}) {
            EXPECT_NE(outcome.error().message.find(part), std::string::npos) << outcome.error().message;
          }
        }
        continue;
      }

      // The bytes are whole in exactly one file beside the new one.
      ASSERT_TRUE(outcome.has_value()) << outcome.error().message;
      const auto names = entries();
      ASSERT_EQ(names.size(), 2u);
      ASSERT_EQ(names.count("quillmark-gui.json"), 1u);
      const fs::path moved = dir() / *std::next(names.begin());  // sorts after the file's own name
      EXPECT_TRUE(std::regex_match(moved.filename().string(), moved_name)) << moved;
      EXPECT_TRUE(contents(moved) == bad.bytes) << "the moved bytes differ";
      std::ifstream in(file());
      const auto now_saved = app::SavedSettings::parse(std::string(std::istreambuf_iterator<char>(in), {}));
      const app::SavedSettings expected =
          action == Action::zoom_key
              ? app::SavedSettings{std::nullopt, std::nullopt, std::nullopt, {std::nullopt, 125, false}}
              : app::SavedSettings{"ws://new/api/ws/l2", "new-key", "ws://new/api/ws/luld"};
      EXPECT_EQ(now_saved, expected);

      // One more WARN line says where the old bytes are; the notice says so, and the page hears it.
      ASSERT_EQ(warnings.size(), 2u);
      EXPECT_NE(warnings[1].find(moved.string()), std::string::npos) << warnings[1];
      const auto events = handle->events("settings-file");
      ASSERT_EQ(events.size(), 1u);
      const auto& notice = events[0].payload;
      EXPECT_EQ(notice["path"], path);
      EXPECT_EQ(notice["problem"], bad.reason);
      EXPECT_EQ(notice["moved_to"], moved.string());
      EXPECT_NE(notice["message"].get<std::string>().find(moved.string()), std::string::npos) << notice["message"];
      EXPECT_EQ(run(rt, app::get_state_command({handle, state}))->json["settings_file"], notice);
    }
  }
}

TEST_F(UnusableSettingsFile, TheNoticeStaysTrueAfterLaterSaves) {
  // A file left in place at start-up that is repaired before the next save: the notice goes (null).
  write(file(), R"({"zoom_percent":300})");
  auto state = app::make_app_state({}, 15, 10, false);
  state->settings_file.set(app::load_settings_at_start().problem);
  auto handle = std::make_shared<RecordingHandle>();
  const app::AppContext ctx{handle, state};
  const auto notice = [&] { return run(rt, app::get_state_command(ctx))->json["settings_file"]; };
  ASSERT_NE(notice(), nullptr);
  write(file(), R"({"api_key":"repaired"})");
  ASSERT_TRUE(run(rt, app::set_zoom_command(ctx, 110)).has_value());
  EXPECT_EQ(notice(), nullptr);
  ASSERT_EQ(handle->events("settings-file").size(), 1u);
  EXPECT_EQ(handle->events("settings-file")[0].payload, nullptr);
  EXPECT_EQ(app::SavedSettings::load().api_key, "repaired");

  // A file moved aside: the notice says where, and keeps saying it through later plain saves.
  write(file(), "not json");
  ASSERT_TRUE(run(rt, app::set_zoom_command(ctx, 125)).has_value());
  const auto moved = notice();
  ASSERT_NE(moved["moved_to"], nullptr);
  ASSERT_TRUE(run(rt, app::set_zoom_command(ctx, 150)).has_value());
  EXPECT_EQ(notice(), moved);
  EXPECT_EQ(handle->events("settings-file").size(), 2u);
}

}  // namespace
}  // namespace quillmark::test
