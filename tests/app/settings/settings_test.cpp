// The saved settings file: where it lives, the strict reading rules (display keys included), the merge over
// the options, and saving it whole or not at all.

#include "app/settings/settings.hpp"

#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/types.h>

#include <cerrno>
#include <chrono>
#include <cstdint>
#include <csignal>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <set>
#include <string>
#include <system_error>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "tests/app/support/fs_user.hpp"

namespace quillmark::app {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

/// Gives each test its own HOME in a fresh temporary directory; restores HOME and the umask afterwards.
class SettingsFile : public ::testing::Test {
 protected:
  // HOME is read before it is replaced, and a null result leaves `saved_home_` empty, which
  // TearDown takes to mean that the variable was not set at all.
  void SetUp() override {
    if (const char* home = std::getenv("HOME")) {
      saved_home_ = home;
    }
    // umask can only be read by setting it, so this one call both stores the old mask and fixes
    // 022. The mode checks rely on the fixed value: a directory asked for with 0777 comes out as
    // 0777 & ~022 = 0755 whatever shell runs the tests.
    saved_umask_ = ::umask(022);
    // mkdtemp writes the chosen name over the six X characters, so the pattern has to be a mutable
    // string and not a literal.
    std::string pattern = (fs::temp_directory_path() / "quillmark-settings-XXXXXX").string();
    // A fatal failure here ends SetUp, and googletest then skips the test body but still runs
    // TearDown.
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    home_ = pattern;
    set_home(home_.string());
  }

  void TearDown() override {
    if (saved_home_) {
      ::setenv("HOME", saved_home_->c_str(), 1);
    } else {
      ::unsetenv("HOME");
    }
    ::umask(saved_umask_);
    // The error_code overload of remove_all keeps a failed clean-up from throwing out of TearDown.
    std::error_code ignored;
    // Access has to come back before the removal: a test may leave a folder with mode 0, and an
    // ordinary user cannot list or empty such a folder.
    test::make_readable(home_);
    fs::remove_all(home_, ignored);
  }

  // The environment belongs to the whole process, so tests of this fixture cannot run side by side
  // in threads. The last argument, 1, replaces a value that is already there.
  static void set_home(const std::string& home) { ::setenv("HOME", home.c_str(), 1); }

  // The location is spelled out here and not taken from `config_path`, so the tests check the
  // program's path against an independent one. It follows `home_`, not HOME, and so stays put when
  // a test changes or unsets the variable.
  fs::path dir() const { return home_ / ".config" / "corvane"; }
  fs::path file() const { return dir() / "quillmark-gui.json"; }

  // Replaces the file's whole text if there is one. The stream is a temporary that closes at the
  // end of its statement, so the bytes can be read by the next line of a test.
  void write_file(const std::string& text) const {
    fs::create_directories(dir());
    std::ofstream(file(), std::ios::binary) << text;
  }

  // Binary mode gives the bytes as they are on disk. A file that cannot be opened gives an empty
  // string and no failure, so callers compare with the text they expect.
  static std::string read(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  }

  // The mask 07777 drops the file-type bits and keeps the permission, set-id and sticky bits, so a
  // plain private file gives 0600. If stat fails the test is marked as failed and the zeroed
  // struct gives 0.
  static unsigned mode_of(const fs::path& path) {
    struct stat info {};
    EXPECT_EQ(::stat(path.c_str(), &info), 0) << path;
    return info.st_mode & 07777;
  }

  /// The names in the settings directory: a leftover temporary file shows up here.
  std::set<std::string> entries() const {
    // Directory iteration has no fixed order; a set lets tests compare the names without depending
    // on it.
    std::set<std::string> names;
    for (const auto& entry : fs::directory_iterator(dir())) {
      names.insert(entry.path().filename().string());
    }
    return names;
  }

  // Root of everything a test creates through the fixture; TearDown deletes the whole tree.
  fs::path home_;

 private:
  // Empty means HOME was unset before the test, which is a different state from HOME set to an
  // empty string.
  std::optional<std::string> saved_home_;
  mode_t saved_umask_ = 022;
};

// Three kinds of HOME are told apart: empty gives a path relative to the working directory, while
// invalid UTF-8 and an unset variable are errors, each with its own message.
TEST_F(SettingsFile, PathComesFromHome) {
  EXPECT_EQ(SavedSettings::config_path().value(), file());

  set_home("");
  EXPECT_EQ(SavedSettings::config_path().value(), fs::path(".config/corvane/quillmark-gui.json"));

  // The byte 0xFF cannot occur anywhere in valid UTF-8, so this HOME is invalid whatever stands
  // around it.
  set_home("/home/\xFF");
  EXPECT_EQ(SavedSettings::config_path().error().message, "HOME is not valid UTF-8");

  ::unsetenv("HOME");
  EXPECT_EQ(SavedSettings::config_path().error().message, "HOME is not set");
}

struct ParseCase {
  std::string text;
  SavedSettings expected;
};

// Fields other than the id and the kind keep the defaults of `Alert`, so a test sets only what
// differs from them.
Alert make_alert(std::uint64_t id, AlertKind kind) {
  Alert alert;
  alert.id = id;
  alert.kind = kind;
  return alert;
}

// The saved settings of a file with only order-flow keys.
SavedSettings with_flow(OrderFlowSettings flow) {
  SavedSettings saved;
  // Only this member is replaced, so the comparison also requires the other groups of settings to
  // be at their defaults.
  saved.order_flow = flow;
  return saved;
}

// Runs a table of texts through `parse`, which has no way to report an error: a text that breaks a
// rule must come back as the default settings. The table covers JSON syntax, encoding, repeated
// keys, types and the limits of each number.
TEST(SavedSettingsParse, StrictRules) {
  const SavedSettings none{};
  // This alert differs from a fresh one in every field that the JSON sets, so a key that was read
  // but not stored would be noticed.
  Alert price_alert = make_alert(3, AlertKind::price);
  price_alert.enabled = false;
  price_alert.repeat = AlertRepeat::once;
  price_alert.price = 12.34;
  price_alert.direction = PriceDirection::up;
  Alert luld_alert = make_alert(1, AlertKind::luld);
  luld_alert.distance_percent = 0.5;
  Alert feed_alert = make_alert(7, AlertKind::feed);
  feed_alert.after_seconds = 60;
  Alert sized_alert = make_alert(1, AlertKind::large_print);
  sized_alert.min_size = 25000;
  // The matching text also lists "XYZ" with an empty array, and this map has no such entry: a
  // symbol without alerts is dropped on reading. The text's feed alert has `"price":"ignored"`,
  // showing that a key of another kind is not checked.
  const AlertSettings with_alerts{
      {{"ABAT", {price_alert, luld_alert, make_alert(2, AlertKind::large_print), feed_alert}},
       {"BRK.B", {sized_alert}}},
      true};
  // `with_alerts` already holds its own copy of the 60-second alert, so the variable can be reused
  // for one with the default delay. Moved above `with_alerts`, this line would change what that
  // value expects.
  feed_alert = make_alert(1, AlertKind::feed);
  // The expected values are positional: remote, key, LULD address, then the display, alert and
  // journal groups. Within display the order is print size, zoom, colour-blind flag, chart flag,
  // grouping, book width, so `{std::nullopt, 100, false, false, 25}` is a grouping of 25. A field
  // inserted in the middle shifts these. Limits are tested from both sides where it matters: zoom
  // 70 and 200 are read, 69 and 201 refused. Whole numbers must be written as such, so 1000.0 and
  // 1e3 are refused although their value is whole.
  const std::vector<ParseCase> cases{
      {R"({"remote":"ws://r","api_key":"k","luld_ws_url":"ws://l"})", {"ws://r", "k", "ws://l"}},
      {R"({"luld_ws_url":"ws://l","remote":"ws://r"})", {"ws://r", std::nullopt, "ws://l"}},
      {"{}", none},
      {R"({"unknown": 1})", none},
      {R"({"remote":"ws://r","extra":{"deep":[1,2,{"x":null}]},"Remote":7})", {"ws://r", std::nullopt, std::nullopt}},
      {R"({"api_key":""})", {std::nullopt, "", std::nullopt}},
      {R"({"remote":null,"api_key":null,"luld_ws_url":"ws://l"})", {std::nullopt, std::nullopt, "ws://l"}},
      {"\n\t{ \"remote\" : \"ws://r\" }\r\n ", {"ws://r", std::nullopt, std::nullopt}},
      {R"({"remote":"ws:\/\/h\u00e9\"q"})", {"ws://h\xC3\xA9\"q", std::nullopt, std::nullopt}},
      // Each of these makes the whole file invalid, valid neighbours included.
      {R"({"remote": 5, "luld_ws_url": "ws://l"})", none},
      {R"({"api_key": true, "remote": "ws://r"})", none},
      {R"({"luld_ws_url": ["ws://l"], "remote": "ws://r"})", none},
      {R"({"remote": {"url": "ws://r"}})", none},
      {R"({"remote":"a","remote":"b"})", none},
      {R"({"remote":"a","unknown":1,"unknown":2})", none},
      {R"({"remote":"a","api_key":null,"api_key":"k"})", none},
      {R"({"remote":"a"} x)", none},
      {R"({"remote":"a"}{})", none},
      {R"({"remote":"a",})", none},
      {R"({"remote":"a" /* comment */})", none},
      {"\xEF\xBB\xBF{\"remote\":\"a\"}", none},
      {"{\"remote\":\"\xFF\"}", none},
      {"{\"remote\":\"a\"}\xFF", none},
      {R"({"remote":"\ud800"})", none},
      {"", none},
      {"null", none},
      // The display keys: missing or null keys take their defaults; a wrong type or a value out of range
      // makes the whole file invalid, like a wrong connection value.
      {R"({"remote":"ws://r","large_print_size":1000,"zoom_percent":150,"colour_blind_safe":true})",
       {"ws://r", std::nullopt, std::nullopt, {1000, 150, true}}},
      {R"({"large_print_size":null,"zoom_percent":null,"colour_blind_safe":null})", none},
      {R"({"zoom_percent":70})", {std::nullopt, std::nullopt, std::nullopt, {std::nullopt, 70, false}}},
      {R"({"zoom_percent":200,"large_print_size":1})", {std::nullopt, std::nullopt, std::nullopt, {1, 200, false}}},
      {R"({"large_print_size":9223372036854775807})",
       {std::nullopt, std::nullopt, std::nullopt, {INT64_MAX, 100, false}}},
      {R"({"remote":"ws://r","large_print_size":"1000"})", none},
      {R"({"remote":"ws://r","large_print_size":1000.0})", none},
      {R"({"remote":"ws://r","large_print_size":1e3})", none},
      {R"({"remote":"ws://r","large_print_size":0})", none},
      {R"({"remote":"ws://r","large_print_size":-100})", none},
      {R"({"remote":"ws://r","large_print_size":9223372036854775808})", none},
      {R"({"remote":"ws://r","zoom_percent":150.0})", none},
      {R"({"remote":"ws://r","zoom_percent":"150"})", none},
      {R"({"remote":"ws://r","zoom_percent":69})", none},
      {R"({"remote":"ws://r","zoom_percent":201})", none},
      {R"({"remote":"ws://r","colour_blind_safe":1})", none},
      {R"({"remote":"ws://r","colour_blind_safe":"true"})", none},
      {R"({"chart_visible":true})", {std::nullopt, std::nullopt, std::nullopt, {std::nullopt, 100, false, true}}},
      {R"({"remote":"ws://r","chart_visible":"yes"})", none},
      {R"({"grouping":25})", {std::nullopt, std::nullopt, std::nullopt, {std::nullopt, 100, false, false, 25}}},
      {R"({"remote":"ws://r","grouping":3})", none},
      {R"({"book_width":700})", {std::nullopt, std::nullopt, std::nullopt, {std::nullopt, 100, false, false, 1, 700}}},
      {R"({"book_width":null})", {std::nullopt, std::nullopt, std::nullopt, {std::nullopt, 100, false, false, 1, 520}}},
      {R"({"remote":"ws://r","book_width":259})", none},
      {R"({"remote":"ws://r","book_width":4001})", none},
      {R"({"remote":"ws://r","book_width":600.5})", none},
      {R"({"remote":"ws://r","grouping":0})", none},
      {R"({"remote":"ws://r","grouping":25.0})", none},
      {R"({"remote":"ws://r","zoom_percent":110,"zoom_percent":120})", none},
      {R"({"remote":"ws://r","colour_blind_safe":true} true)", none},
      // The alerts: per symbol, each with its id; missing or null keys take their defaults; a bad entry makes the
      // whole file invalid.
      {R"({"alerts":{"ABAT":[{"id":3,"kind":"price","enabled":false,"repeat":"once","price":12.34,"direction":"up"},)"
       R"({"id":1,"kind":"luld","distance_percent":0.5},{"id":2,"kind":"large_print","min_size":null},)"
       R"({"id":7,"kind":"feed","after_seconds":60,"price":"ignored"}],"BRK.B":[{"id":1,"kind":"large_print",)"
       R"("min_size":25000}],"XYZ":[]},"alerts_muted":true})",
       {std::nullopt, std::nullopt, std::nullopt, {}, with_alerts}},
      {R"({"alerts":null,"alerts_muted":null})", none},
      {R"({"alerts":{}})", none},
      {R"({"alerts":{"ABAT":[{"id":1,"kind":"feed"}]}})",
       {std::nullopt, std::nullopt, std::nullopt, {}, {{{"ABAT", {feed_alert}}}, false}}},
      {R"({"remote":"ws://r","alerts":[]})", none},
      {R"({"remote":"ws://r","alerts":{"abat":[]}})", none},
      {R"({"remote":"ws://r","alerts":{" ABAT":[]}})", none},
      {R"({"remote":"ws://r","alerts":{"":[]}})", none},
      {R"({"remote":"ws://r","alerts":{"ABCDEFGHIJKLM":[]}})", none},
      {R"({"remote":"ws://r","alerts":{"ABAT":{"id":1,"kind":"feed"}}})", none},
      {R"({"remote":"ws://r","alerts":{"ABAT":[{"kind":"feed"}]}})", none},
      {R"({"remote":"ws://r","alerts":{"ABAT":[{"id":0,"kind":"feed"}]}})", none},
      {R"({"remote":"ws://r","alerts":{"ABAT":[{"id":1,"kind":"feed"},{"id":1,"kind":"luld"}]}})", none},
      {R"({"remote":"ws://r","alerts":{"ABAT":[{"id":1,"kind":"sound"}]}})", none},
      {R"({"remote":"ws://r","alerts":{"ABAT":[{"id":1,"kind":"price","price":0,"direction":"up"}]}})", none},
      {R"({"remote":"ws://r","alerts":{"ABAT":[{"id":1,"kind":"price","price":-1,"direction":"up"}]}})", none},
      {R"({"remote":"ws://r","alerts":{"ABAT":[{"id":1,"kind":"price","price":"12","direction":"up"}]}})", none},
      {R"({"remote":"ws://r","alerts":{"ABAT":[{"id":1,"kind":"price","price":12}]}})", none},
      {R"({"remote":"ws://r","alerts":{"ABAT":[{"id":1,"kind":"luld","distance_percent":50.5}]}})", none},
      {R"({"remote":"ws://r","alerts":{"ABAT":[{"id":1,"kind":"large_print","min_size":1.5}]}})", none},
      {R"({"remote":"ws://r","alerts":{"ABAT":[{"id":1,"kind":"feed","after_seconds":0}]}})", none},
      {R"({"remote":"ws://r","alerts":{"ABAT":[{"id":1,"kind":"feed","repeat":"twice"}]}})", none},
      {R"({"remote":"ws://r","alerts":{"ABAT":[{"id":1,"kind":"feed","enabled":"yes"}]}})", none},
      {R"({"remote":"ws://r","alerts_muted":"yes"})", none},
      // The journal's switch and cap, after the alerts.
      {R"({"journal_enabled":false,"journal_cap_mib":64})",
       {std::nullopt, std::nullopt, std::nullopt, {}, {}, {false, 64}}},
      {R"({"journal_enabled":null,"journal_cap_mib":1048576})",
       {std::nullopt, std::nullopt, std::nullopt, {}, {}, {true, 1048576}}},
      {R"({"journal_cap_mib":null})", none},
      {R"({"remote":"ws://r","journal_cap_mib":63})", none},
      {R"({"remote":"ws://r","journal_cap_mib":1048577})", none},
      {R"({"remote":"ws://r","journal_cap_mib":2048.0})", none},
      {R"({"remote":"ws://r","journal_cap_mib":"2048"})", none},
      {R"({"remote":"ws://r","journal_enabled":"no"})", none},
      {R"({"remote":"ws://r","alerts":{"ABAT":[]},"alerts":{}})", none},
      {R"(["ws://r"])", none},
      {R"("ws://r")", none},
      {R"({"remote":"a")", none},
      // The order-flow keys, after the alerts: an older file without them has every column off; a bad value makes
      // the whole file invalid.
      {R"({"ladder_columns":["session","traded"],"flow_window_seconds":60,"flow_min_change":100,)"
       R"("cvd_min_size":0,"cvd_max_size":5000,"cvd_reset_at_open":true})",
       with_flow({true, false, true, 60, 100, 0, 5000, true})},
      {R"({"ladder_columns":[],"flow_window_seconds":1,"cvd_min_size":100,"cvd_max_size":100})",
       with_flow({false, false, false, 1, 0, 100, 100, false})},
      {R"({"ladder_columns":null,"flow_window_seconds":null,"flow_min_change":null,"cvd_min_size":null,)"
       R"("cvd_max_size":null,"cvd_reset_at_open":null})",
       none},
      {R"({"remote":"ws://r","ladder_columns":["volume"]})", none},
      {R"({"remote":"ws://r","ladder_columns":["flow","flow"]})", none},
      {R"({"remote":"ws://r","ladder_columns":"flow"})", none},
      {R"({"remote":"ws://r","ladder_columns":[1]})", none},
      {R"({"remote":"ws://r","flow_window_seconds":0})", none},
      {R"({"remote":"ws://r","flow_window_seconds":61})", none},
      {R"({"remote":"ws://r","flow_window_seconds":5.5})", none},
      {R"({"remote":"ws://r","flow_min_change":-1})", none},
      {R"({"remote":"ws://r","cvd_min_size":-1})", none},
      {R"({"remote":"ws://r","cvd_max_size":"100"})", none},
      {R"({"remote":"ws://r","cvd_min_size":101,"cvd_max_size":100})", none},
      {R"({"remote":"ws://r","cvd_reset_at_open":"no"})", none},
  };
  for (const ParseCase& c : cases) {
    // The traced text identifies the failing row, since the rows have no names.
    SCOPED_TRACE(c.text);
    // A non-fatal check, so one wrong row does not hide the results of the rows after it.
    EXPECT_EQ(SavedSettings::parse(c.text), c.expected);
  }
}

TEST_F(SettingsFile, AFileFromThePreviousVersionLoadsUnchanged) {
  // As the previous version wrote it: three keys, no display settings.
  write_file(
      "{\n  \"remote\": \"ws://r:1/api/ws/l2\",\n  \"api_key\": \"k\",\n"
      "  \"luld_ws_url\": \"ws://l:2/api/ws/luld\"\n}");
  // `load` adds finding and reading the file under HOME to what the parse table covers.
  const SavedSettings loaded = SavedSettings::load();
  EXPECT_EQ(loaded, (SavedSettings{"ws://r:1/api/ws/l2", "k", "ws://l:2/api/ws/luld"}));
  // The comparison of the whole value fills its missing groups from the same defaults as the
  // program, so it would not notice a changed default. Here the zoom of 100 is written out.
  EXPECT_EQ(loaded.display, (DisplaySettings{std::nullopt, 100, false}));
  EXPECT_EQ(loaded.alerts, AlertSettings{}) << "no alerts, not muted";
}

TEST_F(SettingsFile, LoadReadsTheFileUnderHome) {
  // At this point not even the `.config` folder exists, and loading must take that as no settings
  // rather than fail.
  EXPECT_EQ(SavedSettings::load(), SavedSettings{}) << "no file yet";

  write_file(R"({"remote":"ws://saved"})");
  EXPECT_EQ(SavedSettings::load(), (SavedSettings{"ws://saved", std::nullopt, std::nullopt}));

  // 0xC3 opens a two-byte sequence, but 0x28 is an ordinary "(" and no continuation byte. The
  // remote beside it is valid and must be given up too.
  write_file("{\"remote\":\"ws://saved\",\"api_key\":\"\xC3\x28\"}");
  EXPECT_EQ(SavedSettings::load(), SavedSettings{}) << "invalid UTF-8";

  // The file has to go first, because a directory cannot be created where a file stands.
  fs::remove(file());
  fs::create_directory(file());
  EXPECT_EQ(SavedSettings::load(), SavedSettings{}) << "a directory in its place";
  fs::remove(file());

  // A usable file is put back before HOME is unset, so the empty result below comes from the
  // missing variable and not from a missing file.
  write_file(R"({"remote":"ws://saved"})");
  ::unsetenv("HOME");
  EXPECT_EQ(SavedSettings::load(), SavedSettings{}) << "HOME unset";
}

// Only the key option varies between cases; the two address options are the same for all and are
// set once in the test.
struct MergeCase {
  const char* name;
  SavedSettings saved;
  std::optional<std::string> option_key;
  AppSettings expected;
};

// A saved value wins because it is present, not because it is non-empty: a saved key of "" beats
// "opt-key", while an absent one lets "opt-key" through. The display and alert groups are checked
// to pass from the saved settings into the merged ones.
TEST(MergeSettings, SavedValuesWinFieldByField) {
  Args args;
  args.remote = "ws://opt-remote";
  args.luld_ws_url = "ws://opt-luld";
  const std::vector<MergeCase> cases{
      {"empty file", {}, "opt-key", {"ws://opt-remote", "opt-key", "ws://opt-luld"}},
      {"empty file, no key anywhere", {}, std::nullopt, {"ws://opt-remote", std::nullopt, "ws://opt-luld"}},
      {"only remote saved",
       {"ws://file", std::nullopt, std::nullopt},
       "opt-key",
       {"ws://file", "opt-key", "ws://opt-luld"}},
      {"only luld saved",
       {std::nullopt, std::nullopt, "ws://file-luld"},
       std::nullopt,
       {"ws://opt-remote", std::nullopt, "ws://file-luld"}},
      {"saved empty key wins", {std::nullopt, "", std::nullopt}, "opt-key", {"ws://opt-remote", "", "ws://opt-luld"}},
      {"saved key, no option key",
       {std::nullopt, "file-key", std::nullopt},
       std::nullopt,
       {"ws://opt-remote", "file-key", "ws://opt-luld"}},
      {"all saved", {"ws://a", "b", "ws://c"}, "opt-key", {"ws://a", "b", "ws://c"}},
      {"display settings come from the file",
       {std::nullopt, std::nullopt, std::nullopt, {2500, 125, true}},
       std::nullopt,
       {"ws://opt-remote", std::nullopt, "ws://opt-luld", {2500, 125, true}}},
      {"alerts come from the file",
       {std::nullopt, std::nullopt, std::nullopt, {}, {{{"ABAT", {make_alert(1, AlertKind::feed)}}}, true}},
       std::nullopt,
       {"ws://opt-remote", std::nullopt, "ws://opt-luld", {}, {{{"ABAT", {make_alert(1, AlertKind::feed)}}}, true}}},
  };
  for (const MergeCase& c : cases) {
    SCOPED_TRACE(c.name);
    // `args` is shared by the cases, so the key is assigned each time, also when it is empty;
    // otherwise the key of the case before would remain.
    args.api_key = c.option_key;
    EXPECT_EQ(merge_settings(c.saved, args), c.expected);
  }
}

// Checks the exact text of this group, then the way back through `load`, then the wording of each
// refusal.
TEST_F(SettingsFile, TheOrderFlowSettingsComeBackAsSavedAndABadOneIsNamed) {
  SavedSettings saved{"ws://r", std::nullopt, "ws://l", {}};
  // In order: the traded, flow and session columns, the window in seconds, the smallest change,
  // the two CVD sizes and the reset at the open. So the first three values, true, true, false,
  // must give a list of "traded" and "flow".
  saved.order_flow = {true, true, false, 12, 300, 10, 10'000, true};
  ASSERT_TRUE(save_settings_file(saved).has_value());
  const std::string text = read(file());
  // Comparing from this key to the end of the file fixes the order of the last keys without
  // repeating the earlier ones. If the key were missing, `find` would give npos and `substr` would
  // throw, which also fails the test.
  EXPECT_EQ(text.substr(text.find("  \"ladder_columns\"")),
            "  \"ladder_columns\": [\n"
            "    \"traded\",\n"
            "    \"flow\"\n"
            "  ],\n"
            "  \"flow_window_seconds\": 12,\n"
            "  \"flow_min_change\": 300,\n"
            "  \"cvd_min_size\": 10,\n"
            "  \"cvd_max_size\": 10000,\n"
            "  \"cvd_reset_at_open\": true,\n"
            "  \"book_width\": 520\n"
            "}");
  EXPECT_EQ(SavedSettings::load(), saved);
  // The reasons are compared word for word because they are shown to the user. The last pair has
  // two sizes that are each valid alone, 7 and 6, and is refused only for their order.
  for (const auto& [bad, reason] : std::vector<std::pair<std::string, std::string>>{
           {R"({"ladder_columns":["price"]})",
            R"(ladder_columns is not a list of distinct names among "traded", "flow" and "session")"},
           {R"({"flow_window_seconds":0})", "flow_window_seconds is not a whole number from 1 to 60"},
           {R"({"flow_min_change":-5})", "flow_min_change is not a whole number from 0 up"},
           {R"({"cvd_min_size":7,"cvd_max_size":6})", "cvd_min_size is above cvd_max_size"},
       }) {
    // `parse_checked` keeps the reason that `parse` has no means to give; it is the one to call
    // when a refusal must be explained.
    const auto parsed = SavedSettings::parse_checked(bad);
    // Fatal, because the next line reads the error, which exists only when parsing failed.
    ASSERT_FALSE(parsed.has_value()) << bad;
    EXPECT_EQ(parsed.error().message, reason);
  }
}

TEST_F(SettingsFile, SaveCreatesBothDirectoriesAndWritesTheExactText) {
  // Makes sure that the directories checked below were created by the save and not by the fixture.
  ASSERT_FALSE(fs::exists(home_ / ".config"));
  ASSERT_TRUE(
      save_settings_file(SavedSettings{"ws://r:1/api/ws/l2", std::nullopt, "ws://l:2/api/ws/luld", {}}).has_value());

  // The value depends on the umask of 022 set in SetUp.
  EXPECT_EQ(mode_of(home_ / ".config"), 0755u);
  EXPECT_EQ(mode_of(dir()), 0755u);
  // The file holds the API key as plain text, so only its owner may read it, whatever the
  // directories allow.
  EXPECT_EQ(mode_of(file()), 0600u);
  // The display keys follow the connection keys.
  EXPECT_EQ(read(file()),
            "{\n"
            "  \"remote\": \"ws://r:1/api/ws/l2\",\n"
            "  \"api_key\": null,\n"
            "  \"luld_ws_url\": \"ws://l:2/api/ws/luld\",\n"
            "  \"large_print_size\": null,\n"
            "  \"zoom_percent\": 100,\n"
            "  \"colour_blind_safe\": false,\n"
            "  \"chart_visible\": false,\n"
            "  \"grouping\": 1,\n"
            "  \"alerts\": {},\n"
            "  \"alerts_muted\": false,\n"
            "  \"journal_enabled\": true,\n"
            "  \"journal_cap_mib\": 2048,\n"
            "  \"ladder_columns\": [],\n"
            "  \"flow_window_seconds\": 5,\n"
            "  \"flow_min_change\": 0,\n"
            "  \"cvd_min_size\": null,\n"
            "  \"cvd_max_size\": null,\n"
            "  \"cvd_reset_at_open\": false,\n"
            "  \"book_width\": 520\n"
            "}");
  // Nothing but the settings file may remain after a successful save.
  EXPECT_EQ(entries(), std::set<std::string>{"quillmark-gui.json"});

  // Strings are escaped so the file reads back as the same values.
  const std::string key = "k\"\\\t\x01/\xC3\xA9";
  ASSERT_TRUE(save_settings_file(SavedSettings{"", key, "ws://l", {1000, 150, true, true}}).has_value());
  EXPECT_EQ(read(file()),
            "{\n"
            "  \"remote\": \"\",\n"
            "  \"api_key\": \"k\\\"\\\\\\t\\u0001/\xC3\xA9\",\n"
            "  \"luld_ws_url\": \"ws://l\",\n"
            "  \"large_print_size\": 1000,\n"
            "  \"zoom_percent\": 150,\n"
            "  \"colour_blind_safe\": true,\n"
            "  \"chart_visible\": true,\n"
            "  \"grouping\": 1,\n"
            "  \"alerts\": {},\n"
            "  \"alerts_muted\": false,\n"
            "  \"journal_enabled\": true,\n"
            "  \"journal_cap_mib\": 2048,\n"
            "  \"ladder_columns\": [],\n"
            "  \"flow_window_seconds\": 5,\n"
            "  \"flow_min_change\": 0,\n"
            "  \"cvd_min_size\": null,\n"
            "  \"cvd_max_size\": null,\n"
            "  \"cvd_reset_at_open\": false,\n"
            "  \"book_width\": 520\n"
            "}");
  EXPECT_EQ(SavedSettings::load(), (SavedSettings{"", key, "ws://l", {1000, 150, true, true}}));

  // The alerts follow the display keys, per symbol, each kind with its own keys only.
  Alert price_alert = make_alert(2, AlertKind::price);
  // The price is a fraction that binary floating point cannot hold exactly; it must still be
  // written as 12.34 and read back as an equal value.
  price_alert.price = 12.34;
  price_alert.direction = PriceDirection::down;
  price_alert.repeat = AlertRepeat::once;
  // The ids 2 and 5 are not consecutive and must be written as they are, not renumbered. Three
  // kinds of alert appear because each writes different keys after the four common ones: price and
  // direction, min_size, or after_seconds.
  const SavedSettings alerts{
      "ws://r",
      std::nullopt,
      "ws://l",
      {},
      {{{"ABAT", {price_alert, make_alert(5, AlertKind::large_print)}}, {"XYZ", {make_alert(1, AlertKind::feed)}}},
       true}};
  ASSERT_TRUE(save_settings_file(alerts).has_value());
  const std::string text = read(file());
  // Starting at the last display key before the alerts also pins the place of the alerts between
  // the two groups around them.
  EXPECT_EQ(text.substr(text.find("  \"grouping\"")),
            "  \"grouping\": 1,\n"
            "  \"alerts\": {\n"
            "    \"ABAT\": [\n"
            "      {\n"
            "        \"id\": 2,\n"
            "        \"kind\": \"price\",\n"
            "        \"enabled\": true,\n"
            "        \"repeat\": \"once\",\n"
            "        \"price\": 12.34,\n"
            "        \"direction\": \"down\"\n"
            "      },\n"
            "      {\n"
            "        \"id\": 5,\n"
            "        \"kind\": \"large_print\",\n"
            "        \"enabled\": true,\n"
            "        \"repeat\": \"every\",\n"
            "        \"min_size\": null\n"
            "      }\n"
            "    ],\n"
            "    \"XYZ\": [\n"
            "      {\n"
            "        \"id\": 1,\n"
            "        \"kind\": \"feed\",\n"
            "        \"enabled\": true,\n"
            "        \"repeat\": \"every\",\n"
            "        \"after_seconds\": 15\n"
            "      }\n"
            "    ]\n"
            "  },\n"
            "  \"alerts_muted\": true,\n"
            "  \"journal_enabled\": true,\n"
            "  \"journal_cap_mib\": 2048,\n"
            "  \"ladder_columns\": [],\n"
            "  \"flow_window_seconds\": 5,\n"
            "  \"flow_min_change\": 0,\n"
            "  \"cvd_min_size\": null,\n"
            "  \"cvd_max_size\": null,\n"
            "  \"cvd_reset_at_open\": false,\n"
            "  \"book_width\": 520\n"
            "}");
  // The whole value is compared, so an alert lost, reordered or changed on the way through the
  // file fails here.
  EXPECT_EQ(SavedSettings::load(), alerts);

  // Absent connection values are written as null and read back as absent.
  ASSERT_TRUE(save_settings_file(SavedSettings{std::nullopt, std::nullopt, std::nullopt, {std::nullopt, 80, false}})
                  .has_value());
  EXPECT_EQ(SavedSettings::load(),
            (SavedSettings{std::nullopt, std::nullopt, std::nullopt, {std::nullopt, 80, false}}));
}

// Neither the mode of the old file nor the umask may decide the mode of the saved one.
TEST_F(SettingsFile, SaveOverAnOpenFileLeavesItPrivate) {
  write_file(R"({"remote":"ws://old"})");
  // Readable by everybody at first, so a save that took over the old file's mode would fail the
  // check for 0600.
  fs::permissions(file(), fs::perms(0644));
  ::umask(0277);  // would leave a freshly created file read-only

  ASSERT_TRUE(save_settings_file(SavedSettings{"ws://new", "k", "ws://l", {}}).has_value());
  // Under the mask 0277 a file created with 0600 starts as 0600 & ~0277 = 0400. Finding 0600 shows
  // that the save does not leave the mode to the umask.
  EXPECT_EQ(mode_of(file()), 0600u);
  EXPECT_EQ(SavedSettings::load(), (SavedSettings{"ws://new", "k", "ws://l"}));
  EXPECT_EQ(entries(), std::set<std::string>{"quillmark-gui.json"});
}

/// Lowers the file-size limit for the duration of one save, so its write fails part-way.
class FileSizeLimit {
 public:
  // The limit covers every file the process writes, so an object of this type should live only
  // around the save itself.
  explicit FileSizeLimit(rlim_t bytes) {
    ::getrlimit(RLIMIT_FSIZE, &saved_);
    // Going over the limit raises SIGXFSZ, whose default action ends the process. With the signal
    // ignored, write fails with EFBIG instead and the program can report it. This has to come
    // before the limit is lowered.
    previous_handler_ = std::signal(SIGXFSZ, SIG_IGN);
    rlimit lowered = saved_;
    // Only the soft limit is lowered. An ordinary process cannot raise a hard limit again, so
    // lowering that one would make it impossible to undo.
    lowered.rlim_cur = bytes;
    ::setrlimit(RLIMIT_FSIZE, &lowered);
  }
  // Undone in reverse order: the limit goes up while the signal is still ignored, so no write in
  // between can end the process.
  ~FileSizeLimit() {
    ::setrlimit(RLIMIT_FSIZE, &saved_);
    std::signal(SIGXFSZ, previous_handler_);
  }
  // A copy would restore the limit and the handler a second time, perhaps in the middle of another
  // object's life.
  FileSizeLimit(const FileSizeLimit&) = delete;
  FileSizeLimit& operator=(const FileSizeLimit&) = delete;

 private:
  rlimit saved_{};
  // Handler in place before this object; signal returns it when the new one is set.
  void (*previous_handler_)(int) = nullptr;
};

// Three failures or obstacles in turn: a write that stops half-way, a directory in the file's
// place, and a HOME under which no directory can be made. Each block leaves the state the next one
// needs.
TEST_F(SettingsFile, FailedSaveReportsTheSystemErrorAndKeepsTheOldFile) {
  const std::string old_text = R"({"remote":"ws://old"})";
  // Each address is 205 characters and both are saved, so the text is far longer than the 16 bytes
  // allowed below.
  const std::string long_url = "ws://" + std::string(200, 'x');
  write_file(old_text);

  // Writing stops part-way (file too large): the old file must stay whole.
  {
    // Declared outside the inner block so that the result outlives the limit, and the checks run
    // with normal file sizes again.
    Result<> saved;
    {
      FileSizeLimit limit(16);
      saved = save_settings_file(SavedSettings{long_url, std::nullopt, long_url, {}});
    }
    // The user gets the system's own wording for the error, so the expected text is taken from the
    // same source and not written out.
    EXPECT_EQ(saved.error().message, std::system_category().message(EFBIG));
    EXPECT_EQ(read(file()), old_text);
    EXPECT_EQ(entries(), std::set<std::string>{"quillmark-gui.json"}) << "temporary file left behind";
  }

  // A directory standing where the file goes is not written over either: it is moved aside whole first.
  {
    fs::remove(file());
    // The inner folder makes the directory non-empty, and serves as a mark by which the moved
    // directory is recognised.
    fs::create_directories(file() / "occupied");
    // The result has two layers: the outer one says whether the save worked, the inner optional is
    // filled when something unusable had to be moved first.
    const auto saved = write_settings_file(SavedSettings{long_url, std::nullopt, long_url});
    ASSERT_TRUE(saved.has_value()) << saved.error().message;
    ASSERT_TRUE(saved->has_value());
    // The three dereferences go through the result, the optional problem and its optional path.
    // Finding the inner folder there shows that the directory was moved with its contents.
    EXPECT_TRUE(fs::exists(*(*saved)->moved_to / "occupied"));
    EXPECT_EQ(SavedSettings::load().remote, long_url);
    EXPECT_EQ(entries(), (std::set<std::string>{"quillmark-gui.json", (*saved)->moved_to->filename().string()}))
        << "temporary file left behind";
  }

  // The directory cannot be created (HOME is a regular file).
  {
    // With a regular file as HOME, making `.config` beneath it fails with ENOTDIR. TearDown is not
    // affected, as it works from `home_`.
    const fs::path plain = home_ / "plain-file";
    std::ofstream(plain) << "x";
    set_home(plain.string());
    const auto saved = save_settings_file(SavedSettings{long_url, std::nullopt, long_url, {}});
    EXPECT_EQ(saved.error().message, std::system_category().message(ENOTDIR));
    // The failed save must not have touched the file that HOME points to.
    EXPECT_EQ(read(plain), "x");
  }
}

// `make` gets the file's path and is responsible for the parent folder too, since each case begins
// without one.
struct LoadCase {
  const char* name;
  std::function<void(const fs::path& file)> make;  ///< what stands at the file's path (run as the test user)
  std::optional<std::string> reason;               ///< none: the file can be used, or nothing is there
};

// Loading must separate "nothing there", which is normal and gives no problem, from "there but
// unusable", which gives a reason. The cases run as an ordinary user because the superuser can
// read files of mode 0, and the permission cases would then find nothing wrong.
TEST_F(SettingsFile, LoadingSaysWhyAFileThatIsThereCannotBeUsed) {
  // The returned function keeps its own copy of the text, because it runs later from the table,
  // when the argument is gone.
  const auto write = [](std::string text) {
    return [text](const fs::path& file) {
      fs::create_directories(file.parent_path());
      std::ofstream(file, std::ios::binary) << text;
    };
  };
  // Runs two steps in the given order. The order matters for the permission cases: once the folder
  // has mode 0, the file could no longer be written into it.
  const auto then = [](auto first, auto second) {
    return [first, second](const fs::path& file) {
      first(file);
      second(file);
    };
  };
  // Any word other than "file" selects the parent folder. The fatal check is allowed here because
  // the inner function returns nothing; it leaves only that function, not the test.
  const auto chmod = [](const char* which, mode_t mode) {
    return [which, mode](const fs::path& file) {
      ASSERT_EQ(::chmod((std::string_view(which) == "file" ? file : file.parent_path()).c_str(), mode), 0);
    };
  };
  // A file of exactly the largest size is read; one byte more is not.
  const std::string largest = R"({"remote":"ws://big"})" + std::string(max_settings_file_bytes - 21, ' ');
  const std::vector<LoadCase> cases{
      {"no folder", [](const fs::path&) {}, std::nullopt},
      {"no file", [](const fs::path& file) { fs::create_directories(file.parent_path()); }, std::nullopt},
      {"a usable file", write(R"({"remote":"ws://r"})"), std::nullopt},
      {"1 MiB", write(largest), std::nullopt},
      {"1 MiB and a byte", write(largest + " "), "larger than 1 MiB"},
      {"a directory", [](const fs::path& file) { fs::create_directories(file); }, "not a regular file"},
      {"a FIFO (never opened, so never waited on)",
       [](const fs::path& file) {
         // mkfifo makes only the last part of the path, so the folder must exist first.
         fs::create_directories(file.parent_path());
         // Opening a FIFO for reading waits until a writer comes, and there is none here, so a
         // loader that opened it the ordinary way would hang the test.
         ASSERT_EQ(::mkfifo(file.c_str(), 0600), 0);
       },
       "not a regular file"},
      {"unreadable", then(write(R"({"remote":"ws://r"})"), chmod("file", 0)), "Permission denied"},
      {"unreadable folder", then(write(R"({"remote":"ws://r"})"), chmod("folder", 0)), "Permission denied"},
      {"empty", write(""), "empty"},
      {"truncated", write(R"({"remote":"ws://r","api_k)"), "not valid JSON (it ends too soon)"},
      {"not JSON", write(R"({"remote":ws://r})"), "not valid JSON (at byte 11)"},
      {"invalid UTF-8", write("{\"remote\":\"\xC3\x28\"}"), "not valid UTF-8"},
      {"zoom out of range", write(R"({"remote":"ws://r","zoom_percent":300})"),
       "zoom_percent is not a whole number from 70 to 200"},
      {"a key twice", write(R"({"remote":"a","remote":"b"})"), "the key \"remote\" appears twice"},
      {"a wrong type", write(R"({"remote":5})"), "remote is not a string or null"},
      {"a bad alert", write(R"({"alerts":{"ABAT":[{"id":1,"kind":"feed"},{"id":2,"kind":"price","price":0}]}})"),
       "alerts of ABAT, entry 2: price is not above 0"},
      {"an alert id twice", write(R"({"alerts":{"ABAT":[{"id":1,"kind":"feed"},{"id":1,"kind":"luld"}]}})"),
       "alerts of ABAT, entry 2: id 1 appears twice"},
      {"a symbol not in upper case", write(R"({"alerts":{"abat":[]}})"),
       "alerts has a key that is not a symbol as connect gives it (upper case, 1 to 12 characters)"},
      {"not an object", write(R"(["ws://r"])"), "not a JSON object"},
  };
  // The temporary directory belongs to the user running the tests and mkdtemp gives others no
  // access, so the test user must own it before creating anything inside.
  test::give_to_test_user(home_);
  for (const LoadCase& c : cases) {
    SCOPED_TRACE(c.name);
    {
      // Lasts to the end of this block, so that the file is made and loaded by the same user and
      // the clean-up below runs as the original one.
      test::ActingAsTestUser as_user;
      c.make(file());
      const LoadedSettings loaded = load_settings_file();
      // Turns the problem into an optional reason, so one comparison covers both outcomes: a case
      // without a reason requires that no problem is reported.
      EXPECT_EQ(loaded.problem ? std::optional(loaded.problem->reason) : std::nullopt, c.reason);
      if (loaded.problem) {
        EXPECT_EQ(loaded.problem->path, file());
        // Loading only reports. Moving the file aside belongs to saving, so no new place may be
        // named here.
        EXPECT_EQ(loaded.problem->moved_to, std::nullopt);
        EXPECT_EQ(loaded.settings, SavedSettings{});
      }
    }
    // Has to precede the removal, since two of the cases leave a file or a folder with mode 0.
    test::make_readable(home_);
    // Takes away whatever stood at the path, be it file, directory or FIFO, so the next case
    // begins with no folder.
    fs::remove_all(home_ / ".config");
  }
}

// The name for a moved file is built from the UTC time in seconds, so two moves in one second
// would collide. The test occupies the likely names and requires a free one with a suffix, with no
// existing file overwritten.
TEST_F(SettingsFile, AnUnusableFileIsMovedAsideUnderANameNoOtherFileHas) {
  write_file(R"({"api_key":"keep-me","zoom_percent":300})");
  // Names the move could pick in the next seconds are taken already.
  std::set<std::string> taken;
  // Five seconds are covered because the clock may pass into a later second between this loop and
  // the save.
  for (const auto offset : {0s, 1s, 2s, 3s, 4s}) {
    const std::time_t when = std::chrono::system_clock::to_time_t(std::chrono::system_clock::now() + offset);
    char stamp[32];
    std::tm utc{};
    // gmtime_r fills `utc` and returns its address, so the stamp is in UTC whatever the time zone
    // of the machine. It reads as eight digits, T, six digits, Z.
    std::strftime(stamp, sizeof stamp, "%Y%m%dT%H%M%SZ", ::gmtime_r(&when, &utc));
    taken.insert("quillmark-gui.json.unreadable-" + std::string(stamp));
  }
  // Each file holds its own name as text, so one that was overwritten or swapped can be told
  // later.
  for (const auto& name : taken) std::ofstream(dir() / name) << name;

  const auto saved = write_settings_file(SavedSettings{"ws://new", std::nullopt, std::nullopt});
  ASSERT_TRUE(saved.has_value()) << saved.error().message;
  ASSERT_TRUE(saved->has_value());
  // A reference into `saved`, valid because `saved` lives to the end of the test.
  const SettingsFileProblem& moved = **saved;
  EXPECT_EQ(moved.reason, "zoom_percent is not a whole number from 70 to 200");
  ASSERT_TRUE(moved.moved_to);
  EXPECT_EQ(moved.moved_to->parent_path(), dir());
  // The plain name is taken, and the first suffix tried is -2, not -1. The pattern must match the
  // whole name, so nothing may follow the number.
  EXPECT_THAT(moved.moved_to->filename().string(),
              ::testing::MatchesRegex(R"(quillmark-gui\.json\.unreadable-[0-9]{8}T[0-9]{6}Z-2)"));
  // The refused text comes through byte for byte, including the key that the new file does not
  // have.
  EXPECT_EQ(read(*moved.moved_to), R"({"api_key":"keep-me","zoom_percent":300})");
  for (const auto& name : taken) EXPECT_EQ(read(dir() / name), name);
  EXPECT_EQ(SavedSettings::load().remote, "ws://new");
  EXPECT_EQ(mode_of(file()), 0600u);
  // Five occupied names, the new settings file and the moved one make 7; a leftover temporary file
  // would make 8.
  EXPECT_EQ(entries().size(), taken.size() + 2);
}

TEST_F(SettingsFile, SaveWithoutHomeIsAnError) {
  ::unsetenv("HOME");
  // Loading treats a missing HOME as no settings, but a save must fail, since the user's values
  // would otherwise be lost without a word.
  const Result<> saved = save_settings_file(SavedSettings{"ws://r", std::nullopt, "ws://l", {}});
  ASSERT_TRUE(saved.has_error());
  const std::string error = saved.error().message;
  // The message must hold both the cause and its consequence; the two parts are searched
  // separately so that the wording between them is free.
  EXPECT_NE(error.find("HOME is not set"), std::string::npos) << error;
  EXPECT_NE(error.find("cannot be saved"), std::string::npos) << error;
}

// The saved file wins over the connection options given on the command line, and start-up says which.
TEST(OverriddenOptions, NameEachOptionTheFileOverridesButNeverTheKey) {
  // Used as text in the expected messages; the test creates nothing at this path.
  const std::filesystem::path file = "/home/u/.config/corvane/quillmark-gui.json";
  const SavedSettings saved{"ws://saved/api/ws/l2", "saved-key-123", "ws://saved/api/ws/luld"};
  // The names of the options given and their values are separate arguments, since a value in
  // `Args` may also be a default that nobody typed.
  const auto given = [](std::vector<std::string> options, std::string remote, std::optional<std::string> key,
                        std::string luld) {
    Args args;
    args.remote = std::move(remote);
    args.api_key = std::move(key);
    args.luld_ws_url = std::move(luld);
    args.connection_options_given = std::move(options);
    return args;
  };
  // A line is due only if the option was given and its value differs from the saved one. So
  // "--remote" with the saved address gives none, and neither do differing values when the list of
  // given options is empty.
  const struct {
    const char* name;
    Args args;
    std::vector<std::string> options;  // named by the lines, in order
  } cases[] = {
      {"nothing given", Args{}, {}},
      {"all three given, all overridden",
       given({"--remote", "--luld-ws-url", "--api-key"}, "ws://other", "k", "ws://l"),
       {"--remote", "--luld-ws-url", "--api-key"}},
      {"given with the saved value", given({"--remote"}, "ws://saved/api/ws/l2", std::nullopt, ""), {}},
      {"a default equal to nothing given", given({}, "ws://other", "k", "ws://l"), {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto lines = overridden_options(saved, c.args, file);
    // Fatal, because the loop uses the same index for the lines and the expected options and would
    // otherwise read past the shorter list.
    ASSERT_EQ(lines.size(), c.options.size());
    for (std::size_t i = 0; i < lines.size(); ++i) {
      // The line begins with the option's name, so this also checks the order of the lines.
      EXPECT_TRUE(lines[i].starts_with(c.options[i] + " is not used: the settings file " + file.string())) << lines[i];
      EXPECT_NE(lines[i].find("Connection Settings dialog"), std::string::npos) << lines[i];
      // Checked on each line, not only on the one for --api-key, because these lines go to the
      // log.
      EXPECT_EQ(lines[i].find("saved-key-123"), std::string::npos) << "the key is never logged";
    }
  }
  // A file without the value overrides nothing.
  EXPECT_TRUE(overridden_options(SavedSettings{}, given({"--remote"}, "ws://other", std::nullopt, ""), file).empty());
}

}  // namespace
}  // namespace quillmark::app
