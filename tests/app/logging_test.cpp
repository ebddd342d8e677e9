// The log line layout: UTC timestamp with microseconds, level right-aligned in five, module path, message.

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>

#include <spdlog/details/log_msg.h>
#include <spdlog/logger.h>

#include "app/logging.hpp"

namespace quillmark::app {
namespace {

// Checks how a log record becomes a line, when repeats are held back and what the log file does on
// disk. The layout test goes through one helper that renders a hand-built record, so whole lines
// can be compared with fixed timestamps. The repeat tests hand RepeatSummary made-up times, moving
// from admit to ended without waiting for a real window. The file tests share a fixture with a
// scratch folder and work through open_log_file and make_log_sink on real paths.
std::string format(bool colour, spdlog::level::level_enum level, std::string_view module, std::string_view text,
                   spdlog::log_clock::time_point time) {
  spdlog::details::log_msg msg(time, spdlog::source_loc{}, spdlog::string_view_t(module.data(), module.size()), level,
                               spdlog::string_view_t(text.data(), text.size()));
  spdlog::memory_buf_t out;
  make_line_formatter(colour)->format(msg, out);
  // The buffer has no terminating null, so its size must go along with the pointer.
  return std::string(out.data(), out.size());
}

TEST(LogLine, LaysOutEveryLevel) {
  // 2024-05-01T13:45:07.123456Z, and 7 µs past a second to show the zero padding.
  const auto time = spdlog::log_clock::time_point(std::chrono::seconds(1714571107)) + std::chrono::microseconds(123456);
  // Seven microseconds must come out as .000007; without padding the fraction would read as .7.
  const auto padded = spdlog::log_clock::time_point(std::chrono::seconds(946684800)) + std::chrono::microseconds(7);
  struct Case {
    spdlog::level::level_enum level;
    spdlog::log_clock::time_point time;
    const char* module;
    const char* line;
  };
  // The level takes five columns, so INFO and WARN get a leading space while ERROR, DEBUG and
  // TRACE fill the field. Critical has no word of its own and prints as ERROR.
  const Case cases[] = {
      {spdlog::level::info, time, "quillmark_gui", "2024-05-01T13:45:07.123456Z  INFO quillmark_gui: hello\n"},
      {spdlog::level::warn, time, "quillmark::ws_client",
       "2024-05-01T13:45:07.123456Z  WARN quillmark::ws_client: hello\n"},
      {spdlog::level::err, time, "quillmark_gui", "2024-05-01T13:45:07.123456Z ERROR quillmark_gui: hello\n"},
      {spdlog::level::critical, time, "quillmark_gui", "2024-05-01T13:45:07.123456Z ERROR quillmark_gui: hello\n"},
      {spdlog::level::debug, time, "quillmark_gui", "2024-05-01T13:45:07.123456Z DEBUG quillmark_gui: hello\n"},
      {spdlog::level::trace, padded, "Gtk", "2000-01-01T00:00:00.000007Z TRACE Gtk: hello\n"},
  };
  for (const auto& c : cases) EXPECT_EQ(format(false, c.level, c.module, "hello", c.time), c.line);

  // Dim covers the timestamp and the module with its colon, yellow covers the level. The padding
  // space of " WARN" lies inside the yellow span, so the columns match the plain layout once the
  // escapes are ignored.
  EXPECT_EQ(format(true, spdlog::level::warn, "quillmark_gui", "hello", time),
            "\x1b[2m2024-05-01T13:45:07.123456Z\x1b[0m \x1b[33m WARN\x1b[0m \x1b[2mquillmark_gui:\x1b[0m hello\n");
}

TEST(LogLine, ColourUnlessNoColorIsNonEmpty) {
  EXPECT_TRUE(colour_wanted(nullptr));
  EXPECT_TRUE(colour_wanted(""));
  EXPECT_FALSE(colour_wanted("1"));
  // The value is not interpreted: "0" turns colour off just as "1" does.
  EXPECT_FALSE(colour_wanted("0"));
}

using Clock = std::chrono::system_clock;
using std::chrono::milliseconds;
using std::chrono::seconds;

TEST(RepeatSummary, KeepsTheFirstLinesOfAKindAndCountsTheRestInItsWindow) {
  RepeatSummary repeats;
  const auto start = Clock::time_point(seconds(1'800'000'000));
  const auto debug = spdlog::level::debug;
  // 20,000 unknown messages in 10 s, each with its own frame after the kind's head; one status line among them.
  std::uint64_t written = 0;
  // Two lines share each millisecond, so the last one lands at 9,999 ms, just short of the 10 s
  // window. That is why ended must return nothing throughout the loop.
  for (int i = 0; i < 20'000; ++i) {
    const auto at = start + milliseconds(i / 2);
    // admit returns a bool, so the sum counts the lines let through.
    written +=
        repeats.admit("quillmark_gui::ws", debug, "L2 WS unknown message type: {\"n\":" + std::to_string(i) + "}", at);
    // By now the unknown kind has used up its five lines (0 to 4). Admitting the status line shows
    // that the allowance is counted per kind, not per logger.
    if (i == 7) {
      EXPECT_TRUE(repeats.admit("quillmark_gui::ws", debug, "L2 WS status message: up", at));
    }
    EXPECT_TRUE(repeats.ended(at).empty()) << "no window has passed at " << i;
  }
  EXPECT_EQ(written, RepeatSummary::kept_per_window);

  // At the window's end: one summary for the kind that was cut, none for the one that was not.
  const auto summaries = repeats.ended(start + RepeatSummary::window);
  // An assertion that stops the test here, because the checks below index the first element.
  ASSERT_EQ(summaries.size(), 1U);
  EXPECT_EQ(summaries[0].logger, "quillmark_gui::ws");
  EXPECT_EQ(summaries[0].level, debug);
  // 20,000 offered less the 5 written leaves 19,995.
  EXPECT_EQ(summaries[0].text, "L2 WS unknown message type: 19,995 more in the last 10 s");
  // The kind starts afresh: its next lines are written again.
  EXPECT_TRUE(repeats.admit("quillmark_gui::ws", debug, "L2 WS unknown message type: x", start + seconds(11)));
  // One line in a new window is under the allowance, so nothing was cut and there is nothing to
  // sum up.
  EXPECT_TRUE(repeats.ended(start + seconds(12)).empty());

  // The same head from another logger is another kind; a line without ": " is its own kind.
  RepeatSummary other;
  for (int i = 0; i < 6; ++i) {
    // Loggers a and b take turns with identical text. If they shared one count, the five would run
    // out during the third round; instead both are refused only at i = 5.
    EXPECT_TRUE(other.admit("a", debug, "same: " + std::to_string(i), start) == (i < 5));
    EXPECT_TRUE(other.admit("b", debug, "same: " + std::to_string(i), start) == (i < 5));
    EXPECT_TRUE(other.admit("a", debug, "line " + std::to_string(i), start));
  }
}

TEST(RepeatSummary, FollowsABoundedNumberOfKinds) {
  RepeatSummary repeats;
  const auto now = Clock::time_point(seconds(1'800'000'000));
  // Ten more kinds than can be followed, with seven lines apiece: two over the allowance of five,
  // so a followed kind has something to report at the window's end.
  for (std::size_t i = 0; i < RepeatSummary::kinds_followed + 10; ++i) {
    const auto text = "kind " + std::to_string(i) + ": x";
    for (int n = 0; n < 7; ++n) (void)repeats.admit("a", spdlog::level::trace, text, now);
  }
  // Kinds past the bound are written as they come; those followed are summarised.
  EXPECT_TRUE(repeats.admit("a", spdlog::level::trace, "one more kind: x", now));
  // The count stops at the bound: the ten surplus kinds and the extra one above yield no summary.
  EXPECT_EQ(repeats.ended(now + RepeatSummary::window).size(), RepeatSummary::kinds_followed);
}

TEST(LogText, ThousandsAreGroupedByCommas) {
  // 999 and 1,000 sit on either side of the first comma, and 1,234,567 needs two.
  const std::pair<std::uint64_t, const char*> cases[] = {
      {0, "0"}, {999, "999"}, {1000, "1,000"}, {19'800, "19,800"}, {1'234'567, "1,234,567"}};
  for (const auto& [count, text] : cases) EXPECT_EQ(with_thousands(count), text);
}

// Gives a test an empty folder of its own and takes it away afterwards, so tests may count the
// files in it.
class LogFile : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process id keeps test processes running side by side out of each other's folders.
    folder_ = std::filesystem::temp_directory_path() / ("quillmark-log-test-" + std::to_string(::getpid()));
    // Ids are reused, and a run that was killed skips TearDown, so leftovers under the same name
    // have to go first.
    std::filesystem::remove_all(folder_);
    std::filesystem::create_directories(folder_);
  }
  void TearDown() override { std::filesystem::remove_all(folder_); }

  // Returns the whole content, or an empty string when the file cannot be opened.
  static std::string read(const std::filesystem::path& path) {
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
  }

  static unsigned mode(const std::filesystem::path& path) {
    struct stat info {};
    // EXPECT rather than ASSERT, since ASSERT returns without a value and this function must
    // return one. If stat fails, the zeroed struct gives mode 0.
    EXPECT_EQ(::stat(path.c_str(), &info), 0);
    // st_mode also carries the file type; the mask leaves just the permission bits.
    return info.st_mode & 0777U;
  }

  std::filesystem::path folder_;
};

TEST_F(LogFile, OnlyARegularFileIsTakenAndNothingWaits) {
  // A FIFO nobody reads (opened for writing, it would wait for a reader for ever), a socket, devices, a folder.
  const auto fifo = folder_ / "fifo";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  const auto socket_path = folder_ / "socket";
  const int listener = ::socket(AF_UNIX, SOCK_STREAM, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::snprintf(address.sun_path, sizeof(address.sun_path), "%s", socket_path.c_str());
  // Binding is what creates the socket's entry in the folder.
  ASSERT_EQ(::bind(listener, reinterpret_cast<const sockaddr*>(&address), sizeof(address)), 0);
  // The two devices would accept being opened for writing, so it is the file type that rules them
  // out. The folder's reason has the wording of the system's own error.
  const std::pair<std::filesystem::path, const char*> cases[] = {
      {fifo, "it is a FIFO, not a regular file"},
      {socket_path, "it is a socket, not a regular file"},
      {"/dev/full", "it is a device, not a regular file"},
      {"/dev/null", "it is a device, not a regular file"},
      {folder_, "Is a directory"},
  };
  for (const auto& [path, reason] : cases) {
    SCOPED_TRACE(path.string());
    const auto opened = open_log_file(path);
    ASSERT_FALSE(opened);
    EXPECT_EQ(opened.error().message, "Cannot write the log to " + path.string() + ": " + reason);
  }
  ::close(listener);

  // A regular file is taken, and made private whatever its mode was.
  const auto file = folder_ / "quillmark.log";
  // The temporary stream is closed at the end of the statement, so the file exists with its
  // content before its mode is changed.
  std::ofstream(file) << "earlier\n";
  ::chmod(file.c_str(), 0644);
  // On success the result holds an open descriptor that the caller must close.
  const auto opened = open_log_file(file);
  ASSERT_TRUE(opened) << opened.error().message;
  ::close(*opened);
  EXPECT_EQ(mode(file), 0600U);
}

TEST_F(LogFile, RotatesAtItsSizeKeepingOneOlderFileBothPrivate) {
  const auto file = folder_ / "quillmark.log";
  // A rendered line takes 114 bytes here: eight make 912, and a ninth would pass the limit of
  // 1,000. This is where the bounds of 900 and 1,000 below come from.
  auto made = make_log_sink(LogOptions{spdlog::level::info, file, 1000});
  ASSERT_TRUE(made) << made.error().message;
  spdlog::logger logger("quillmark_gui", *made);
  logger.set_level(spdlog::level::info);
  // About 80 bytes a line: 100 lines are eight files' worth; two are kept.
  for (int i = 0; i < 100; ++i) logger.info("line {:03} of the log, long enough to fill a file in a dozen lines", i);

  const auto older = folder_ / "quillmark.log.1";
  // Read while the sink is still open and with no flush, so records must reach the file as they
  // are logged.
  const auto now = read(file);
  const auto before = read(older);
  EXPECT_LE(now.size(), 1000U);
  EXPECT_LE(before.size(), 1000U);
  EXPECT_GT(before.size(), 900U) << "the older file was full when it was rotated";
  EXPECT_NE(now.find("line 099 of the log"), std::string::npos);
  // No line is cut or lost across the rotation: the newest line of the older file comes just before the first
  // line of the current one.
  const auto first_now = std::stoi(now.substr(now.find("line ") + 5, 3));
  // rfind finds the last record's number: the closing word "lines" does not match, as no space
  // follows "line". Adding 5 skips "line " and the next three characters are the padded number.
  const auto last_before = std::stoi(before.substr(before.rfind("line ") + 5, 3));
  EXPECT_EQ(last_before + 1, first_now);
  // Exactly two entries: files older than the single kept one are gone.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(folder_), {}), 2);
  EXPECT_EQ(mode(file), 0600U);
  EXPECT_EQ(mode(older), 0600U);
}

TEST_F(LogFile, RepeatedDebugLinesAreSummarisedInTheFile) {
  const auto file = folder_ / "quillmark.log";
  auto made = make_log_sink(LogOptions{spdlog::level::trace, file});
  ASSERT_TRUE(made) << made.error().message;
  const auto start = Clock::time_point(seconds(1'800'000'000));
  // Hands records straight to the sink with a chosen time, so neither a logger's level nor the
  // real clock plays a part.
  const auto record = [&](Clock::time_point at, spdlog::level::level_enum level, const std::string& text) {
    (*made)->log(spdlog::details::log_msg(at, spdlog::source_loc{}, "quillmark_gui::ws", level, text));
  };
  for (int i = 0; i < 1000; ++i)
    record(start + milliseconds(i), spdlog::level::trace, "L2 WS frame: garbage " + std::to_string(i));
  // A WARN is never held back; the next record after the window brings the summary first.
  record(start + seconds(2), spdlog::level::warn, "L2 WS frame: not summarised");
  record(start + seconds(11), spdlog::level::info, "later");
  std::istringstream lines(read(file));
  std::vector<std::string> got;
  // Cuts through the first space, which drops the timestamp but keeps the level's padding; hence
  // the leading space in " WARN" and " INFO".
  for (std::string line; std::getline(lines, line);) got.push_back(line.substr(line.find(' ') + 1));
  // 1,000 lines less the 5 written gives 995. The WARN has the same head but is not counted, and
  // the summary carries the level and logger of the lines it stands for.
  const std::vector<std::string> expected = {"TRACE quillmark_gui::ws: L2 WS frame: garbage 0",
                                             "TRACE quillmark_gui::ws: L2 WS frame: garbage 1",
                                             "TRACE quillmark_gui::ws: L2 WS frame: garbage 2",
                                             "TRACE quillmark_gui::ws: L2 WS frame: garbage 3",
                                             "TRACE quillmark_gui::ws: L2 WS frame: garbage 4",
                                             " WARN quillmark_gui::ws: L2 WS frame: not summarised",
                                             "TRACE quillmark_gui::ws: L2 WS frame: 995 more in the last 10 s",
                                             " INFO quillmark_gui::ws: later"};
  EXPECT_EQ(got, expected);
}

}  // namespace
}  // namespace quillmark::app
