// The journal's writer on a real folder: what the feeds hand it is in the day's file with snapshots that rebuild the
// book, a new day gets a new file, and each way journaling can stop (a second viewer, a newer file, a queue that
// overflows, a full disk, the switch) stops it once, saying why, without losing what was written.

#include "app/journal/journal_writer.hpp"

#include <sys/mount.h>
#include <unistd.h>

#include <atomic>
#include <fstream>
#include <map>
#include <mutex>
#include <random>
#include <set>
#include <thread>

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <quillmark/version.hpp>
#include <simdjson.h>

#include "src/ws_protocol.hpp"
#include "tests/app/journal/journal_fixture.hpp"

namespace quillmark::app::journal {
namespace {

namespace fs = std::filesystem;

// 2027-01-04 10:00:00 in New York (15:00Z).
constexpr std::int64_t morning = 1'799'074'800'000'000;
// Times in these tests are microseconds since the Unix epoch, so morning + 15 * second is 10:00:15
// in New York.
constexpr std::int64_t second = 1'000'000;

// What the writer told, from its thread.
class Statuses {
 public:
  // The returned function holds a pointer to this object and runs on the writer's thread, so a
  // Statuses has to outlive its writer. The tests declare it first, which destroys it last.
  JournalWriter::StatusSink sink() {
    return [this](const JournalStatus& status) {
      std::lock_guard lock(mutex_);
      seen_.push_back(status);
    };
  }
  // Hands out a copy made under the lock, so a test can walk the list while the writer's thread is
  // still appending to it.
  std::vector<JournalStatus> seen() const {
    std::lock_guard lock(mutex_);
    return seen_;
  }
  // Polls until at least `count` statuses have come, whichever way they say journaling stands, and
  // returns false if they don't come in time.
  bool wait_for(std::size_t count) const {
    return test::eventually([&] { return seen().size() >= count; });
  }

 private:
  mutable std::mutex mutex_;
  std::vector<JournalStatus> seen_;
};

// The time the writer sees. It stands still until a test moves it, so record times and day changes
// are exact. It is atomic because the test moves it while the writer may be reading it from
// another thread, and it must outlive the writer, since function() captures `this`.
struct Clock {
  std::atomic<std::int64_t> now{morning};
  std::function<std::int64_t()> function() {
    return [this] { return now.load(); };
  }
};

// The 20 ms flush interval is real time, apart from the tests' own clock: frames reach the disk
// soon even when that clock stands still.
WriterOptions options_for(const fs::path& folder, Clock& clock) {
  WriterOptions options;
  options.folder = folder;
  options.now_us = clock.function();
  options.flush_every = std::chrono::milliseconds(20);
  return options;
}

// The doubled braces are fmt's escape for literal ones. The string is compared byte for byte with
// what the journal gives back, so a test keeps the built frame rather than building it again.
std::string depth_frame(int position, const char* side, double price, int size, int operation = 0) {
  return fmt::format(
      R"({{"type":"depth","position":{},"operation":{},"side":"{}","price":{},"size":{},"exchange":"ARCA"}})", position,
      operation, side, price, size);
}

// Joins the records of the chunks in file order. A file that cannot be opened fails the test with
// the reader's message and gives an empty list; a chunk that cannot be read is left out without a
// word, which is why callers also check `damaged`. That count is written only when the file
// opened.
std::vector<Record> all_records(const fs::path& file, std::size_t* damaged = nullptr) {
  auto reader = JournalReader::open(file);
  EXPECT_TRUE(reader) << (reader ? "" : reader.error().message);
  std::vector<Record> records;
  if (!reader) return records;
  for (std::size_t i = 0; i < reader->chunks().size(); ++i) {
    if (auto chunk = reader->read_chunk(i)) records.insert(records.end(), chunk->begin(), chunk->end());
  }
  if (damaged) *damaged = reader->damaged_stretches();
  return records;
}

// The rows a book holds after the frames (snapshots included) of `records`.
std::map<std::pair<int, std::int32_t>, BookEntry> book_after(const std::vector<Record>& records) {
  simdjson::dom::parser parser;
  // Each call starts from an empty book, so giving it a lone snapshot record shows what that
  // snapshot carries by itself.
  L2Book book("ABAT");
  for (const auto& r : records) {
    // Session marks, connection records and bands say nothing about the book's rows.
    if (r.kind != RecordKind::relay_frame && r.kind != RecordKind::book_snapshot) continue;
    auto message = decode_relay_message(parser, r.text, "ABAT");
    if (auto* depth = std::get_if<DepthUpdate>(&message)) book.apply_update(*depth);
    if (auto* snapshot = std::get_if<SnapshotMessage>(&message)) {
      for (auto& row : snapshot->inserts) book.apply_update(row);
    }
  }
  // The side comes first in the key, 0 for bids and 1 for asks, so the same `p` on both sides
  // stays two rows and two whole books can be compared with one ==.
  std::map<std::pair<int, std::int32_t>, BookEntry> rows;
  for (const auto& [p, e] : book.bids()) rows[{0, p}] = e;
  for (const auto& [p, e] : book.asks()) rows[{1, p}] = e;
  return rows;
}

// Counts only the lines at warning level, among those captured since the last LogCapture::clear().
// A test that uses it clears first, or an earlier test's stop would be counted too.
std::size_t warn_lines() {
  const auto lines = test::LogCapture::matching("Journal of ABAT stopped");
  return static_cast<std::size_t>(
      std::count_if(lines.begin(), lines.end(), [](const auto& l) { return l.level == spdlog::level::warn; }));
}

TEST(JournalWriter, WritesEveryRecordWithSnapshotsThatRebuildTheBook) {
  test::TempDir dir;
  Clock clock;
  Statuses statuses;
  auto writer = JournalWriter::start(options_for(dir.path(), clock), "ABAT", "ws://h/l2?api_key=***", statuses.sink());
  auto relay = writer->relay_tap();
  auto luld = writer->luld_tap();
  relay->on_session();
  std::vector<std::string> frames;
  // 25 s of a changing book, one frame a second, and a band.
  for (int i = 0; i < 25; ++i) {
    // The clock moves before the frame is handed over, so the first frame carries morning + 1 s
    // and the last morning + 25 s.
    clock.now += second;
    // The first ten frames use operation 0 and name each of the five positions on each side once;
    // the other fifteen use operation 1 on those same positions. Bids step down and asks step up
    // from 10.00 (i = 4 bids 9.96, i = 5 asks 10.05), so the two sides never cross.
    frames.push_back(
        depth_frame(i % 5, i % 2 ? "ask" : "bid", 10.0 + (i % 2 ? 0.01 * i : -0.01 * i), 100 + i, i < 10 ? 0 : 1));
    relay->on_frame(frames.back());
  }
  luld->on_frame(R"({"type":"Luld","data":{"limit_up":11,"limit_down":9}})");
  // The relay's text is journaled as it came, even when it does not parse, so this line has to
  // come back among the frames.
  relay->on_frame("not json at all");
  writer->close();

  const auto file = journal_file(dir.path(), "ABAT", "2027-01-04");
  std::size_t damaged = 0;
  const auto records = all_records(file, &damaged);
  EXPECT_EQ(damaged, 0u);
  ASSERT_FALSE(records.empty());
  EXPECT_EQ(records.front().kind, RecordKind::connection_start);
  EXPECT_EQ(records.front().text,
            R"({"symbol":"ABAT","url":"ws://h/l2?api_key=***","version":")" + std::string(build_info::version) + "\"}");
  EXPECT_EQ(records.back().kind, RecordKind::connection_end);

  // The frames as handed over, in order, with their times; the snapshots between them.
  std::vector<std::string> relay_frames;
  std::vector<std::size_t> snapshots;
  for (std::size_t i = 0; i < records.size(); ++i) {
    if (records[i].kind == RecordKind::relay_frame) relay_frames.push_back(records[i].text);
    if (records[i].kind == RecordKind::book_snapshot) snapshots.push_back(i);
  }
  frames.push_back("not json at all");
  EXPECT_EQ(relay_frames, frames);
  // Records 0 and 1 are the connection's start and the session, so record 2 is the first frame,
  // with the time the clock showed when it was handed over.
  EXPECT_EQ(records[2].time_us, morning + second);
  // At least one every 10 s of the 25: at 10 s and at 20 s.
  ASSERT_EQ(snapshots.size(), 2u);
  for (const auto at : snapshots) {
    // A snapshot alone gives the book the frames before it made.
    const std::vector<Record> before(records.begin(), records.begin() + static_cast<std::ptrdiff_t>(at));
    // `before` stops just short of the snapshot itself, so the two books come from separate
    // records: one row set from the snapshot, the other from the frames that led to it.
    EXPECT_EQ(book_after({records[at]}), book_after(before)) << at;
    // Two empty books would compare equal and prove nothing above.
    EXPECT_FALSE(book_after(before).empty());
  }
  auto reader = JournalReader::open(file);
  ASSERT_TRUE(reader);
  // A seek to 10:00:15 lands on the chunk of the snapshot taken at about 10 s, not the one at
  // about 20 s: playback has to begin at a snapshot no later than the moment asked for.
  EXPECT_EQ(reader->seek_chunk(morning + 15 * second).value(), reader->seek_chunk(records[snapshots[0]].time_us));

  ASSERT_TRUE(statuses.wait_for(1));
  EXPECT_EQ(statuses.seen().front(), (JournalStatus{true, "ABAT", file, std::nullopt, false}));
}

// The bid is handed over on one day and the ask on the next. The bid then stands in the old file
// as a frame and in the new one inside the opening snapshot, so the new day's book can be rebuilt
// without the old file.
TEST(JournalWriter, ANewYorkDayGetsItsOwnFileThatStartsWithASnapshot) {
  test::TempDir dir;
  Clock clock;
  clock.now = 1'799'038'799'000'000;  // 2027-01-03 23:59:59 New York
  Statuses statuses;
  auto writer = JournalWriter::start(options_for(dir.path(), clock), "ABAT", "ws://h", statuses.sink());
  writer->relay_tap()->on_session();
  writer->relay_tap()->on_frame(depth_frame(0, "bid", 10.0, 100));
  clock.now += 2 * second;  // after midnight
  writer->relay_tap()->on_frame(depth_frame(0, "ask", 10.1, 200));
  writer->close();

  const auto before = all_records(journal_file(dir.path(), "ABAT", "2027-01-03"));
  const auto after = all_records(journal_file(dir.path(), "ABAT", "2027-01-04"));
  ASSERT_EQ(before.size(), 3u);  // start, session, the bid
  ASSERT_EQ(after.size(), 3u);   // the snapshot with the bid, the ask, the end
  EXPECT_EQ(after[0].kind, RecordKind::book_snapshot);
  EXPECT_EQ(book_after({after[0]}).size(), 1u);
  EXPECT_EQ(book_after(after).size(), 2u);
}

TEST(JournalWriter, GoesOnWithTheDaysFileCuttingAKilledWritersHalfChunk) {
  test::TempDir dir;
  Clock clock;
  Statuses statuses;
  const auto file = journal_file(dir.path(), "ABAT", "2027-01-04");
  fs::create_directories(file.parent_path());
  const std::vector<Record> earlier = {{morning - 60 * second, RecordKind::relay_frame, "earlier"}};
  {
    std::ofstream out(file, std::ios::binary);
    // A header, one whole chunk and the first 30 bytes of a second, which is what a writer killed
    // in the middle of a write leaves. The enclosing block closes the stream, so the bytes are in
    // the file before the writer opens it.
    out << encode_file_header("ABAT", "2027-01-04") << encode_chunk(earlier) << encode_chunk(earlier).substr(0, 30);
  }
  test::LogCapture::clear();
  auto writer = JournalWriter::start(options_for(dir.path(), clock), "ABAT", "ws://h", statuses.sink());
  writer->close();
  // Starts at 1 so that the check for 0 also fails if the file could not be opened and the count
  // was never set.
  std::size_t damaged = 1;
  const auto records = all_records(file, &damaged);
  EXPECT_EQ(damaged, 0u);
  // The earlier record, then this writer's start and end: the whole chunk is kept, and the new
  // records follow where the half chunk was cut.
  ASSERT_EQ(records.size(), 3u);
  EXPECT_EQ(records[0], earlier[0]);
  EXPECT_EQ(records[1].kind, RecordKind::connection_start);
  EXPECT_EQ(test::LogCapture::matching("Journal " + file.string() + ": cut an incomplete last chunk").size(), 1u);
}

TEST(JournalWriter, TheDeltasResetGoesIntoItsOwnVersionsFilesButNotIntoADayBegunByVersionOne) {
  for (const bool begun_by_one : {false, true}) {
    test::TempDir dir;
    Clock clock;
    Statuses statuses;
    const auto file = journal_file(dir.path(), "ABAT", "2027-01-04");
    fs::create_directories(file.parent_path());
    if (begun_by_one) {
      std::string opening = encode_file_header("ABAT", "2027-01-04");
      // The byte at offset 8 of the file header is the format version.
      opening[8] = 1;
      // The unnamed stream closes at the end of this statement, so the file is complete before the
      // writer starts.
      std::ofstream(file, std::ios::binary) << opening;
    }
    auto writer = JournalWriter::start(options_for(dir.path(), clock), "ABAT", "ws://h", statuses.sink());
    writer->add(RecordKind::relay_frame, "before");
    writer->add(RecordKind::delta_reset, "");
    writer->add(RecordKind::relay_frame, "after");
    writer->close();
    std::vector<RecordKind> kinds;
    for (const auto& r : all_records(file)) kinds.push_back(r.kind);
    std::vector<RecordKind> expected = {RecordKind::connection_start, RecordKind::relay_frame, RecordKind::delta_reset,
                                        RecordKind::relay_frame, RecordKind::connection_end};
    // Index 2 is the delta reset. In a version 1 file that record alone is missing: the frames on
    // both sides of it and the connection's end are still written, so leaving it out does not stop
    // journaling.
    if (begun_by_one) expected.erase(expected.begin() + 2);
    EXPECT_EQ(kinds, expected) << (begun_by_one ? "a day begun by version 1" : "a new day");
  }
}

TEST(JournalWriter, StopsOnceSayingWhyAndKeepsWhatItWrote) {
  struct Case {
    const char* name;
    std::function<void(const fs::path& folder)> before;  // what is there before the writer starts
    // Applied on top of options_for, so a case changes only the settings that bring about its
    // stop.
    std::function<void(WriterOptions&)> options;
    std::function<void(JournalWriter&, Clock&)> feed;
    std::string reason;  // the status's reason, with the folder's path for {}
    // Whether the stop counts as a failure: the status must carry this flag, and the log gets one
    // warning if it is set and none if not.
    bool failure = true;
    bool frames_kept = true;  // the frames handed before the stop are in the file
  };
  // Twenty frames, 1 ms apart on the test's clock, at twenty different positions.
  const auto feed_frames = [](JournalWriter& writer, Clock& clock) {
    writer.relay_tap()->on_session();
    for (int i = 0; i < 20; ++i) {
      clock.now += 1000;
      writer.relay_tap()->on_frame(depth_frame(i, "bid", 10.0, 100 + i));
    }
  };
  const std::vector<Case> cases = {
      {"a file from a newer version",
       [](const fs::path& folder) {
         const auto file = journal_file(folder, "ABAT", "2027-01-04");
         fs::create_directories(file.parent_path());
         std::string header = encode_file_header("ABAT", "2027-01-04");
         // Above the 2 this build reads up to. The writer must leave such a file alone, so none of
         // the frames fed are looked for in it.
         header[8] = 9;
         std::ofstream(file, std::ios::binary) << header;
       },
       [](WriterOptions&) {}, feed_frames,
       "{}/ABAT/2027-01-04.qmj was written by a newer version of Quillmark (journal format 9; this version reads up "
       "to 2)",
       true, false},
      {"a queue the disk does not empty in time", [](const fs::path&) {},
       [](WriterOptions& o) {
         // With the flush an hour away, time does not empty the queue. Each frame's text is over
         // 90 bytes, so the twenty come to more than 1,800 and pass the 1,500 allowed.
         o.queue_bytes = 1500;
         o.flush_every = std::chrono::hours(1);
       },
       feed_frames, "the disk cannot keep up with the feed"},
      {"the settings' switch", [](const fs::path&) {}, [](WriterOptions&) {},
       [&](JournalWriter& writer, Clock& clock) {
         feed_frames(writer, clock);
         // The reason given here is expected word for word in the status. The frame handed over
         // next must not appear in the file.
         writer.stop("journaling was switched off in the settings");
         writer.relay_tap()->on_frame("after the stop");
       },
       "journaling was switched off in the settings", false},
      {"a folder over its cap with nothing older to remove", [](const fs::path&) {},
       [](WriterOptions& o) { o.cap_bytes = 10; }, feed_frames, "the journal folder {} is over its size cap", true,
       false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    test::TempDir dir;
    c.before(dir.path());
    Clock clock;
    Statuses statuses;
    auto options = options_for(dir.path(), clock);
    c.options(options);
    test::LogCapture::clear();
    auto writer = JournalWriter::start(options, "ABAT", "ws://h", statuses.sink());
    c.feed(*writer, clock);
    // The stop may happen on the writer's thread some time after the frames were handed over, so
    // the test waits for it before closing.
    ASSERT_TRUE(test::eventually([&] { return !writer->journaling(); }));
    writer->close();
    // Read after close(), so a second stop reported while closing would be seen as well.
    const auto seen = statuses.seen();
    ASSERT_FALSE(seen.empty());
    const auto& last = seen.back();
    EXPECT_FALSE(last.journaling);
    // fmt::runtime is needed because the pattern is not known at compile time. A reason without {}
    // simply ignores the folder argument.
    EXPECT_EQ(last.reason, fmt::format(fmt::runtime(c.reason), dir.path().string()));
    EXPECT_EQ(last.failure, c.failure);
    EXPECT_EQ(std::count_if(seen.begin(), seen.end(), [](const auto& s) { return !s.journaling; }), 1);
    EXPECT_EQ(warn_lines(), c.failure ? 1u : 0u);
    const auto file = journal_file(dir.path(), "ABAT", "2027-01-04");
    if (c.frames_kept) {
      const auto records = all_records(file);
      const auto frames = std::count_if(records.begin(), records.end(),
                                        [](const Record& r) { return r.kind == RecordKind::relay_frame; });
      // More than none rather than all twenty, because a queue that overflows stops journaling
      // partway through the feed.
      EXPECT_GT(frames, 0);
      EXPECT_TRUE(
          std::none_of(records.begin(), records.end(), [](const Record& r) { return r.text == "after the stop"; }));
    }
  }
}

TEST(JournalWriter, ASecondWriterOfTheSameSymbolAndDaySaysWhyItDoesNotJournal) {
  test::TempDir dir;
  Clock clock;
  Statuses first_status;
  Statuses second_status;
  test::LogCapture::clear();
  auto first = JournalWriter::start(options_for(dir.path(), clock), "ABAT", "ws://h", first_status.sink());
  // The first writer has to have the file before the second starts; without this wait either of
  // them could get it.
  ASSERT_TRUE(first_status.wait_for(1));
  auto second_writer = JournalWriter::start(options_for(dir.path(), clock), "ABAT", "ws://h", second_status.sink());
  ASSERT_TRUE(second_status.wait_for(1));
  const auto file = journal_file(dir.path(), "ABAT", "2027-01-04");
  EXPECT_EQ(second_status.seen().front(),
            (JournalStatus{false, "ABAT", file, "another Quillmark is journaling ABAT into " + file.string(), true}));
  EXPECT_EQ(warn_lines(), 1u);
  // The first goes on, whole.
  first->relay_tap()->on_frame("first's frame");
  // The tap of a writer that is not journaling still takes calls; what it is handed goes nowhere.
  second_writer->relay_tap()->on_frame("second's frame");
  second_writer->close();
  first->close();
  // Closing is not a stop: journaling() stays true after close() and turns false only when
  // journaling was broken off.
  EXPECT_TRUE(first->journaling());
  std::size_t damaged = 1;
  const auto records = all_records(file, &damaged);
  EXPECT_EQ(damaged, 0u);
  // The first writer's start, its one frame and its end, with nothing from the second writer
  // between them.
  ASSERT_EQ(records.size(), 3u);
  EXPECT_EQ(records[1].text, "first's frame");
}

// A folder of its own size limit: a tmpfs, which only root may mount.
class SmallDisk {
 public:
  explicit SmallDisk(const fs::path& at) : at_(at) {
    fs::create_directories(at_);
    // The mount is tried only as root. If it fails, mounted_ stays false and the test skips itself
    // rather than filling the real disk.
    mounted_ = ::geteuid() == 0 && ::mount("tmpfs", at_.c_str(), "tmpfs", 0, "size=96k") == 0;
  }
  ~SmallDisk() {
    // MNT_DETACH takes the mount out of the tree at once, even if something still has a file open
    // on it.
    if (mounted_) ::umount2(at_.c_str(), MNT_DETACH);
  }
  [[nodiscard]] bool mounted() const { return mounted_; }

 private:
  fs::path at_;
  bool mounted_ = false;
};

TEST(JournalWriter, AFullDiskStopsJournalingOnceAndTheFileStillReads) {
  test::TempDir dir;
  // Declared after `dir` and before the writer, so on the way out the writer goes first, then the
  // mount, then the folder that holds it.
  SmallDisk disk(dir.path() / "small");
  if (!disk.mounted()) GTEST_SKIP() << "mounting a small tmpfs needs root";
  Clock clock;
  Statuses statuses;
  test::LogCapture::clear();
  auto writer = JournalWriter::start(options_for(dir.path() / "small", clock), "ABAT", "ws://h", statuses.sink());
  writer->relay_tap()->on_session();
  // Frames that do not compress, until the disk is full.
  std::mt19937 random(3);
  // 2,000 frames of 200 random letters are 400,000 bytes. A letter out of 26 carries about 4.7
  // bits, so even perfect compression leaves some 235,000 bytes, well over the 96 KiB disk.
  for (int i = 0; i < 2000 && writer->journaling(); ++i) {
    std::string frame(200, '\0');
    for (auto& c : frame) c = static_cast<char>('a' + random() % 26);
    writer->relay_tap()->on_frame(frame);
    // The pause is longer than the 20 ms flush interval, so the writer gets to write chunks along
    // the way and the disk fills up before the queue does.
    if (i % 50 == 0) std::this_thread::sleep_for(std::chrono::milliseconds(25));
  }
  ASSERT_TRUE(test::eventually([&] { return !writer->journaling(); }));
  writer->close();
  const auto file = journal_file(dir.path() / "small", "ABAT", "2027-01-04");
  const auto last = statuses.seen().back();
  EXPECT_FALSE(last.journaling);
  EXPECT_EQ(last.reason, "cannot write " + file.string() + ": No space left on device");
  EXPECT_EQ(warn_lines(), 1u);
  // Starts above the limit checked below, so a file that did not open cannot pass.
  std::size_t damaged = 9;
  const auto records = all_records(file, &damaged);
  EXPECT_GT(records.size(), 10u);
  EXPECT_LE(damaged, 1u);  // at most the chunk the disk cut
}

TEST(JournalWriter, TheCapRemovesWholeDaysOldestFirstButNeverTheFileBeingWritten) {
  struct Case {
    const char* name;
    std::vector<std::pair<std::string, std::size_t>> files;  // SYMBOL/day and bytes
    // In bytes, for the journals of every symbol together.
    std::uint64_t cap;
    // The file being written, named as in `files`. It stays whatever its age.
    std::string keep;
    std::set<std::string> left;
    // What remove_oldest_days returns: whether the journals left are within the cap.
    bool fits;
  };
  const std::vector<Case> cases = {
      {"under the cap: nothing goes",
       {{"ABAT/2027-01-01", 100}, {"ABAT/2027-01-02", 100}},
       300,
       "ABAT/2027-01-02",
       {"ABAT/2027-01-01", "ABAT/2027-01-02"},
       true},
      {"the oldest day of every symbol goes first",
       {{"ABAT/2027-01-01", 100}, {"MSFT/2027-01-01", 100}, {"MSFT/2027-01-02", 100}, {"ABAT/2027-01-03", 100}},
       250,
       "ABAT/2027-01-03",
       {"MSFT/2027-01-02", "ABAT/2027-01-03"},
       true},
      {"the file being written stays even when it alone is over",
       {{"ABAT/2027-01-01", 100}, {"ABAT/2027-01-02", 500}},
       300,
       "ABAT/2027-01-02",
       {"ABAT/2027-01-02"},
       false},
      {"an older file being written stays, newer ones go instead",
       {{"ABAT/2027-01-01", 100}, {"MSFT/2027-01-02", 100}, {"AMD/2027-01-03", 100}},
       150,
       "ABAT/2027-01-01",
       {"ABAT/2027-01-01"},
       true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    test::TempDir dir;
    for (const auto& [name, bytes] : c.files) {
      const auto path = dir.path() / (name + ".qmj");
      fs::create_directories(path.parent_path());
      // The content is not a valid journal: the function has only the file's name and size to go
      // by.
      std::ofstream(path, std::ios::binary) << std::string(bytes, 'j');
    }
    std::ofstream(dir.path() / "notes.txt") << std::string(1000, 'n');  // not a journal: neither counted nor removed
    // In the second case 400 bytes stand against a cap of 250. Removing one file of 2027-01-01
    // leaves 300, still too much, so the other goes too and 200 fit. In the third, removing the
    // only other file leaves the kept one's 500 against 300, hence false.
    EXPECT_EQ(remove_oldest_days(dir.path(), c.cap, dir.path() / (c.keep + ".qmj")), c.fits);
    std::set<std::string> left;
    for (const auto& [name, bytes] : c.files) {
      if (fs::exists(dir.path() / (name + ".qmj"))) left.insert(name);
    }
    EXPECT_EQ(left, c.left);
    // Its 1,000 bytes are more than any cap in the table, so counting it would change the outcome
    // of the cases that fit.
    EXPECT_TRUE(fs::exists(dir.path() / "notes.txt"));
  }
}

// A reader of an old day (an export, a replay) keeps reading it when the cap removes the file under it.
TEST(JournalWriter, TheCapRemovingADayLeavesAnOpenReaderReadingIt) {
  test::TempDir dir;
  const auto old_day = journal_file(dir.path(), "ABAT", "2027-01-01");
  fs::create_directories(old_day.parent_path());
  std::mt19937 random(5);
  std::string noise(4000, '\0');  // does not compress: the old day's file takes its 4 KB
  for (auto& c : noise) c = static_cast<char>('a' + random() % 26);
  const std::vector<Record> records = {{morning, RecordKind::relay_frame, noise},
                                       {morning + 1, RecordKind::relay_frame, "the last"}};
  std::ofstream(old_day, std::ios::binary) << encode_file_header("ABAT", "2027-01-01") << encode_chunk(records);
  // Opened before the writer starts, so the reader already has the file when the cap removes it.
  auto reader = JournalReader::open(old_day);
  ASSERT_TRUE(reader);

  Clock clock;
  Statuses statuses;
  auto options = options_for(dir.path(), clock);
  options.cap_bytes = 1000;  // more than today's file, less than both
  auto writer = JournalWriter::start(options, "ABAT", "ws://h", statuses.sink());
  ASSERT_TRUE(statuses.wait_for(1));
  EXPECT_TRUE(statuses.seen().front().journaling);
  // The cap is applied while the writer starts: by the time the first status says it is
  // journaling, the old day is already gone.
  EXPECT_FALSE(fs::exists(old_day));
  // The chunk is read only now, after the removal. On Linux a deleted file loses its name at once,
  // but its data stays for as long as someone has it open.
  EXPECT_EQ(reader->read_chunk(0), records);
  writer->close();
}

}  // namespace
}  // namespace quillmark::app::journal
