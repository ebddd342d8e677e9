// The saved settings file: where it lives, the strict reading rules (display keys included), the merge over
// the options, and saving it whole or not at all.

#include "app/settings.hpp"

#include <sys/resource.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstdint>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <set>
#include <string>
#include <system_error>
#include <vector>

#include <gtest/gtest.h>

namespace quillmark::app {
namespace {

namespace fs = std::filesystem;

/// Gives each test its own HOME in a fresh temporary directory; restores HOME and the umask afterwards.
class SettingsFile : public ::testing::Test {
 protected:
  // HOME is copied out first because the pointer from getenv may go stale once set_home changes
  // the environment. An unset HOME leaves saved_home_ empty, which tells TearDown to unset it
  // again.
  void SetUp() override {
    if (const char* home = std::getenv("HOME")) {
      saved_home_ = home;
    }
    // A fixed umask makes the mode checks independent of the shell: a directory asked for with
    // 0777 comes out as 0777 & ~022 = 0755.
    saved_umask_ = ::umask(022);
    // mkdtemp overwrites the six X characters in place, so it needs a writable string, and the
    // finished name is read back from the same variable.
    std::string pattern = (fs::temp_directory_path() / "quillmark-settings-XXXXXX").string();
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
    // The error_code overload keeps a failed clean-up from throwing out of TearDown.
    std::error_code ignored;
    fs::remove_all(home_, ignored);
  }

  static void set_home(const std::string& home) { ::setenv("HOME", home.c_str(), 1); }

  // Built from home_ and not from the environment, so the expected path stays put when a test
  // changes or unsets HOME.
  fs::path dir() const { return home_ / ".config" / "corvane"; }
  fs::path file() const { return dir() / "quillmark-gui.json"; }

  // The stream is a temporary, destroyed at the end of its statement, so the text is flushed and
  // closed before the caller goes on. Existing content is replaced.
  void write_file(const std::string& text) const {
    fs::create_directories(dir());
    std::ofstream(file(), std::ios::binary) << text;
  }

  // Reads the raw bytes without newline translation; a file that cannot be opened gives an empty
  // string.
  static std::string read(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  }

  // The mask drops the file-type bits, so a regular file with mode 0100600 compares equal to 0600.
  // If stat fails, the test is marked failed and the zeroed struct yields 0.
  static unsigned mode_of(const fs::path& path) {
    struct stat info {};
    EXPECT_EQ(::stat(path.c_str(), &info), 0) << path;
    return info.st_mode & 07777;
  }

  /// The names in the settings directory: a leftover temporary file shows up here.
  std::set<std::string> entries() const {
    // A set makes the comparison independent of the order in which the directory is listed.
    std::set<std::string> names;
    for (const auto& entry : fs::directory_iterator(dir())) {
      names.insert(entry.path().filename().string());
    }
    return names;
  }

  fs::path home_;

 private:
  std::optional<std::string> saved_home_;
  mode_t saved_umask_ = 022;
};

// An empty HOME and an unset one differ: the first gives a path relative to the working directory,
// the second gives no path at all.
TEST_F(SettingsFile, PathComesFromHome) {
  EXPECT_EQ(SavedSettings::config_path(), file());

  set_home("");
  EXPECT_EQ(SavedSettings::config_path(), fs::path(".config/corvane/quillmark-gui.json"));

  // The byte 0xFF never occurs in UTF-8, so this HOME cannot be used as text and no path comes
  // back.
  set_home("/home/\xFF");
  EXPECT_EQ(SavedSettings::config_path(), std::nullopt);

  ::unsetenv("HOME");
  EXPECT_EQ(SavedSettings::config_path(), std::nullopt);
}

struct ParseCase {
  std::string text;
  // Values are listed as remote, api_key, luld_ws_url, then the display group of print size, zoom
  // and colour flag. A row that leaves out the display group expects its defaults.
  SavedSettings expected;
};

// Parsing reports no separate error: an invalid text and a valid one without known keys both equal
// none. That is why many of the rejected rows carry a valid remote, which would show up in the
// result if only the bad key were dropped.
TEST(SavedSettingsParse, StrictRules) {
  const SavedSettings none{};
  // The number rows pin both sides of each limit: zoom accepts 70 and 200 but not 69 or 201, and
  // print size accepts 1 up to INT64_MAX but not 0 or one more than INT64_MAX. The spelling counts
  // as well, since 1000.0 and 1e3 are refused although they equal 1000.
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
      {R"({"remote":"ws://r","zoom_percent":110,"zoom_percent":120})", none},
      {R"({"remote":"ws://r","colour_blind_safe":true} true)", none},
      {R"(["ws://r"])", none},
      {R"("ws://r")", none},
      {R"({"remote":"a")", none},
  };
  for (const ParseCase& c : cases) {
    // All rows share one EXPECT line, so the trace is what tells which text failed.
    SCOPED_TRACE(c.text);
    EXPECT_EQ(SavedSettings::parse(c.text), c.expected);
  }
}

// Missing display keys must not count as an error, or users with an older file would lose their
// connection settings.
TEST_F(SettingsFile, AFileFromThePreviousVersionLoadsUnchanged) {
  // As the previous version wrote it: three keys, no display settings.
  write_file("{\n  \"remote\": \"ws://r:1/api/ws/l2\",\n  \"api_key\": \"k\",\n"
             "  \"luld_ws_url\": \"ws://l:2/api/ws/luld\"\n}");
  const SavedSettings loaded = SavedSettings::load();
  EXPECT_EQ(loaded, (SavedSettings{"ws://r:1/api/ws/l2", "k", "ws://l:2/api/ws/luld"}));
  // The comparison above takes its display part from the type's own defaults, so it would still
  // pass if those changed; this line pins the actual values.
  EXPECT_EQ(loaded.display, (DisplaySettings{std::nullopt, 100, false}));
}

// Each unusable state of the file loads as default settings, without an error reaching the caller.
TEST_F(SettingsFile, LoadReadsTheFileUnderHome) {
  EXPECT_EQ(SavedSettings::load(), SavedSettings{}) << "no file yet";

  write_file(R"({"remote":"ws://saved"})");
  EXPECT_EQ(SavedSettings::load(), (SavedSettings{"ws://saved", std::nullopt, std::nullopt}));

  // 0xC3 opens a two-byte UTF-8 sequence, but 0x28 is a plain parenthesis and not a continuation
  // byte. The valid remote is lost along with the bad key.
  write_file("{\"remote\":\"ws://saved\",\"api_key\":\"\xC3\x28\"}");
  EXPECT_EQ(SavedSettings::load(), SavedSettings{}) << "invalid UTF-8";

  fs::remove(file());
  fs::create_directory(file());
  EXPECT_EQ(SavedSettings::load(), SavedSettings{}) << "a directory in its place";
  // The empty directory has to go before write_file can open a regular file under that name.
  fs::remove(file());

  // A valid file is back in place, so the empty result below can only come from the missing HOME.
  write_file(R"({"remote":"ws://saved"})");
  ::unsetenv("HOME");
  EXPECT_EQ(SavedSettings::load(), SavedSettings{}) << "HOME unset";
}

struct MergeCase {
  const char* name;
  SavedSettings saved;
  // Only the key varies between cases; the other two options are set once for the whole table.
  std::optional<std::string> option_key;
  AppSettings expected;
};

// A saved value wins whenever it is present, even if empty: a saved "" beats "opt-key", while an
// absent key lets "opt-key" through. Display settings have no counterpart among the options set
// here.
TEST(MergeSettings, SavedValuesWinFieldByField) {
  Args args;
  args.remote = "ws://opt-remote";
  args.luld_ws_url = "ws://opt-luld";
  const std::vector<MergeCase> cases{
      {"empty file", {}, "opt-key", {"ws://opt-remote", "opt-key", "ws://opt-luld"}},
      {"empty file, no key anywhere", {}, std::nullopt, {"ws://opt-remote", std::nullopt, "ws://opt-luld"}},
      {"only remote saved", {"ws://file", std::nullopt, std::nullopt}, "opt-key", {"ws://file", "opt-key", "ws://opt-luld"}},
      {"only luld saved", {std::nullopt, std::nullopt, "ws://file-luld"}, std::nullopt,
       {"ws://opt-remote", std::nullopt, "ws://file-luld"}},
      {"saved empty key wins", {std::nullopt, "", std::nullopt}, "opt-key", {"ws://opt-remote", "", "ws://opt-luld"}},
      {"saved key, no option key", {std::nullopt, "file-key", std::nullopt}, std::nullopt,
       {"ws://opt-remote", "file-key", "ws://opt-luld"}},
      {"all saved", {"ws://a", "b", "ws://c"}, "opt-key", {"ws://a", "b", "ws://c"}},
      {"display settings come from the file",
       {std::nullopt, std::nullopt, std::nullopt, {2500, 125, true}},
       std::nullopt,
       {"ws://opt-remote", std::nullopt, "ws://opt-luld", {2500, 125, true}}},
  };
  for (const MergeCase& c : cases) {
    SCOPED_TRACE(c.name);
    // args is shared by all rows, so the key is assigned each time, nullopt included, to keep one
    // row's key out of the next.
    args.api_key = c.option_key;
    EXPECT_EQ(merge_settings(c.saved, args), c.expected);
  }
}

TEST_F(SettingsFile, SaveCreatesBothDirectoriesAndWritesTheExactText) {
  // Without this precondition the test could pass on a directory that save never had to create.
  ASSERT_FALSE(fs::exists(home_ / ".config"));
  ASSERT_TRUE(save_settings_file("ws://r:1/api/ws/l2", std::nullopt, "ws://l:2/api/ws/luld", {}).has_value());

  EXPECT_EQ(mode_of(home_ / ".config"), 0755u);
  EXPECT_EQ(mode_of(dir()), 0755u);
  // The file can hold the API key, so group and others get no access, unlike the directories
  // above.
  EXPECT_EQ(mode_of(file()), 0600u);
  // The display keys follow the connection keys.
  EXPECT_EQ(read(file()),
            "{\n"
            "  \"remote\": \"ws://r:1/api/ws/l2\",\n"
            "  \"api_key\": null,\n"
            "  \"luld_ws_url\": \"ws://l:2/api/ws/luld\",\n"
            "  \"large_print_size\": null,\n"
            "  \"zoom_percent\": 100,\n"
            "  \"colour_blind_safe\": false\n"
            "}");
  EXPECT_EQ(entries(), std::set<std::string>{"quillmark-gui.json"});

  // Strings are escaped so the file reads back as the same values.
  const std::string key = "k\"\\\t\x01/\xC3\xA9";
  // This second save replaces the first file. Quote, backslash, tab and the 0x01 byte must come
  // out escaped, while the slash and the two UTF-8 bytes stay as they are.
  ASSERT_TRUE(save_settings_file("", key, "ws://l", {1000, 150, true}).has_value());
  EXPECT_EQ(read(file()),
            "{\n"
            "  \"remote\": \"\",\n"
            "  \"api_key\": \"k\\\"\\\\\\t\\u0001/\xC3\xA9\",\n"
            "  \"luld_ws_url\": \"ws://l\",\n"
            "  \"large_print_size\": 1000,\n"
            "  \"zoom_percent\": 150,\n"
            "  \"colour_blind_safe\": true\n"
            "}");
  // The empty remote comes back as a present empty string, distinct from the null that stands for
  // an absent one.
  EXPECT_EQ(SavedSettings::load(), (SavedSettings{"", key, "ws://l", {1000, 150, true}}));

  // Absent connection values are written as null and read back as absent.
  ASSERT_TRUE(
      save_settings_file(SavedSettings{std::nullopt, std::nullopt, std::nullopt, {std::nullopt, 80, false}}).has_value());
  EXPECT_EQ(SavedSettings::load(), (SavedSettings{std::nullopt, std::nullopt, std::nullopt, {std::nullopt, 80, false}}));
}

// The old file's 0644 must not carry over, and the umask must not decide the new mode: creating
// with 0600 under 0277 gives only 0400. The result is 0600 only if save sets the mode itself.
TEST_F(SettingsFile, SaveOverAnOpenFileLeavesItPrivate) {
  // Runs before the umask changes, because a directory created under 0277 would lack the owner's
  // write bit.
  write_file(R"({"remote":"ws://old"})");
  fs::permissions(file(), fs::perms(0644));
  ::umask(0277);  // would leave a freshly created file read-only

  ASSERT_TRUE(save_settings_file("ws://new", "k", "ws://l", {}).has_value());
  EXPECT_EQ(mode_of(file()), 0600u);
  EXPECT_EQ(SavedSettings::load(), (SavedSettings{"ws://new", "k", "ws://l"}));
  EXPECT_EQ(entries(), std::set<std::string>{"quillmark-gui.json"});
}

/// Lowers the file-size limit for the duration of one save, so its write fails part-way.
class FileSizeLimit {
 public:
  explicit FileSizeLimit(rlim_t bytes) {
    ::getrlimit(RLIMIT_FSIZE, &saved_);
    // The default action of SIGXFSZ ends the process. Ignoring it, before the limit drops, makes
    // an oversized write return EFBIG instead.
    previous_handler_ = std::signal(SIGXFSZ, SIG_IGN);
    rlimit lowered = saved_;
    // Only the soft limit is lowered; the hard limit stays, so an unprivileged process can raise
    // the soft one again.
    lowered.rlim_cur = bytes;
    ::setrlimit(RLIMIT_FSIZE, &lowered);
  }
  // Undoes the steps in reverse, so the signal stays ignored until the old limit is back.
  ~FileSizeLimit() {
    ::setrlimit(RLIMIT_FSIZE, &saved_);
    std::signal(SIGXFSZ, previous_handler_);
  }
  // A copy would restore the limit and the handler a second time, possibly after a later change.
  FileSizeLimit(const FileSizeLimit&) = delete;
  FileSizeLimit& operator=(const FileSizeLimit&) = delete;

 private:
  rlimit saved_{};
  void (*previous_handler_)(int) = nullptr;
};

TEST_F(SettingsFile, FailedSaveReportsTheSystemErrorAndKeepsTheOldFile) {
  const std::string old_text = R"({"remote":"ws://old"})";
  // 5 + 200 = 205 characters, so the text is far past the 16-byte limit used below.
  const std::string long_url = "ws://" + std::string(200, 'x');
  write_file(old_text);

  // Writing stops part-way (file too large): the old file must stay whole.
  {
    // Declared outside the inner block so the result outlives the limit. The limit covers every
    // file the process writes, so the checks run after it is lifted.
    Result<> saved;
    {
      FileSizeLimit limit(16);
      saved = save_settings_file(long_url, std::nullopt, long_url, {});
    }
    EXPECT_EQ(saved.error().message, std::system_category().message(EFBIG));
    EXPECT_EQ(read(file()), old_text);
    EXPECT_EQ(entries(), std::set<std::string>{"quillmark-gui.json"}) << "temporary file left behind";
  }

  // The final rename fails (a directory stands where the file goes).
  {
    fs::remove(file());
    // A regular file cannot be renamed over a directory, which gives EISDIR. The child directory
    // shows afterwards that nothing was cleared away to make room.
    fs::create_directories(file() / "occupied");
    const auto saved = save_settings_file(long_url, std::nullopt, long_url, {});
    EXPECT_EQ(saved.error().message, std::system_category().message(EISDIR));
    EXPECT_TRUE(fs::exists(file() / "occupied"));
    EXPECT_EQ(entries(), std::set<std::string>{"quillmark-gui.json"}) << "temporary file left behind";
  }

  // The directory cannot be created (HOME is a regular file).
  {
    // Creating .config beneath a regular file fails with ENOTDIR, and the file's content must
    // survive the attempt.
    const fs::path plain = home_ / "plain-file";
    std::ofstream(plain) << "x";
    set_home(plain.string());
    const auto saved = save_settings_file(long_url, std::nullopt, long_url, {});
    EXPECT_EQ(saved.error().message, std::system_category().message(ENOTDIR));
    EXPECT_EQ(read(plain), "x");
  }
}

// Loading without HOME quietly gives defaults, but saving must say so, since the user's change
// would otherwise be lost unnoticed. Only two fragments of the message are fixed, leaving the rest
// free to change.
TEST_F(SettingsFile, SaveWithoutHomeIsAnError) {
  ::unsetenv("HOME");
  const Result<> saved = save_settings_file("ws://r", std::nullopt, "ws://l", {});
  ASSERT_TRUE(saved.has_error());
  const std::string error = saved.error().message;
  EXPECT_NE(error.find("HOME is not set"), std::string::npos) << error;
  EXPECT_NE(error.find("cannot be saved"), std::string::npos) << error;
}

}  // namespace
}  // namespace quillmark::app
