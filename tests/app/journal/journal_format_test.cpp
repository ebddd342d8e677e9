// The journal file: what is written reads back the same, a damaged stretch costs only itself (counted), a file
// from a newer version is refused with a message that says so, and the New York trading day is the right one.

#include "app/journal/journal_format.hpp"

#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/app/journal/journal_fixture.hpp"

namespace quillmark::app::journal {
namespace {

namespace fs = std::filesystem;

constexpr std::int64_t t0 = 1'799'000'000'000'000;  // microseconds

// Four chunks: a session with frames, a snapshot chunk, LULD frames, the end; odd texts among them.
std::vector<std::vector<Record>> sample_chunks() {
  return {
      {{t0, RecordKind::connection_start, R"({"symbol":"ABAT","url":"ws://h/api/ws/l2?api_key=***"})"},
       {t0 + 5, RecordKind::relay_session, ""},
       {t0 + 9, RecordKind::relay_frame,
        R"({"type":"depth","position":0,"operation":0,"side":"bid","price":2.5,"size":100})"},
       {t0 + 7, RecordKind::relay_frame, std::string("not json \xff\x00 bytes", 17)}},  // an earlier time: kept as is
      {{t0 + 10'000'000, RecordKind::book_snapshot, R"({"type":"snapshot","symbol":"ABAT","bids":[],"asks":[]})"},
       {t0 + 10'000'001, RecordKind::relay_frame, std::string(200'000, 'x')}},
      {{t0 + 11'000'000, RecordKind::luld_frame, R"({"type":"Luld","data":{"limit_up":3.1,"limit_down":2.2}})"}},
      {{t0 + 12'000'000, RecordKind::book_snapshot, R"({"type":"snapshot","bids":[],"asks":[]})"},
       {t0 + 12'500'000, RecordKind::connection_end, ""}},
  };
}

std::string journal_bytes(const std::vector<std::vector<Record>>& chunks) {
  std::string bytes = encode_file_header("ABAT", "2027-01-04");
  for (const auto& chunk : chunks) bytes += encode_chunk(chunk);
  return bytes;
}

// Where chunk `i` starts in `journal_bytes(chunks)`.
std::size_t chunk_offset(const std::vector<std::vector<Record>>& chunks, std::size_t i) {
  std::size_t at = encode_file_header("ABAT", "2027-01-04").size();
  for (std::size_t k = 0; k < i; ++k) at += encode_chunk(chunks[k]).size();
  return at;
}

void write_file(const fs::path& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << bytes;
}

struct ReadBack {
  std::vector<std::vector<Record>> chunks;  // those that read
  std::size_t damaged = 0;
  bool incomplete_tail = false;
};

ReadBack read_all(JournalReader& reader) {
  ReadBack back;
  for (std::size_t i = 0; i < reader.chunks().size(); ++i) {
    if (auto records = reader.read_chunk(i)) back.chunks.push_back(*records);
  }
  back.damaged = reader.damaged_stretches();
  back.incomplete_tail = reader.incomplete_tail();
  return back;
}

TEST(JournalFormat, WhatIsWrittenReadsBackTheSame) {
  test::TempDir dir;
  const auto chunks = sample_chunks();
  write_file(dir.path() / "j.qmj", journal_bytes(chunks));
  auto reader = JournalReader::open(dir.path() / "j.qmj");
  ASSERT_TRUE(reader) << reader.error().message;
  EXPECT_EQ(reader->header().symbol, "ABAT");
  EXPECT_EQ(reader->header().day, "2027-01-04");
  EXPECT_EQ(reader->header().version, format_version);
  const auto back = read_all(*reader);
  EXPECT_EQ(back.chunks, chunks);
  EXPECT_EQ(back.damaged, 0u);
  EXPECT_FALSE(back.incomplete_tail);
  ASSERT_EQ(reader->chunks().size(), 4u);
  EXPECT_TRUE(reader->chunks()[1].header.starts_with_snapshot);
  EXPECT_FALSE(reader->chunks()[2].header.starts_with_snapshot);
  EXPECT_EQ(reader->chunks()[0].header.last_time_us, t0 + 7);
}

// Each case damages the sample file one way; the chunks still read are listed by their index in the sample.
struct DamageCase {
  const char* name;
  std::function<void(std::string& bytes, const std::vector<std::vector<Record>>& chunks)> damage;
  std::vector<std::size_t> readable;
  std::size_t damaged;
  bool incomplete_tail = false;
};

TEST(JournalFormat, ADamagedStretchIsSkippedCountedAndTheRestReads) {
  const std::vector<DamageCase> cases = {
      {"cut inside the last chunk's bytes (a writer killed while writing)",
       [](std::string& b, const auto& c) { b.resize(chunk_offset(c, 3) + chunk_header_bytes + 3); },
       {0, 1, 2},
       1,
       true},
      {"cut inside the last chunk's header",
       [](std::string& b, const auto& c) { b.resize(chunk_offset(c, 3) + 10); },
       {0, 1, 2},
       1,
       true},
      {"a byte flipped in a chunk's compressed bytes",
       [](std::string& b, const auto& c) { b[chunk_offset(c, 1) + chunk_header_bytes + 40] ^= 0x5a; },
       {0, 2, 3},
       1},
      {"a byte flipped in a chunk's header (its length)",
       [](std::string& b, const auto& c) { b[chunk_offset(c, 1) + 5] ^= 0x01; },
       {0, 2, 3},
       1},
      {"a byte flipped in a chunk's time (the check catches it)",
       [](std::string& b, const auto& c) { b[chunk_offset(c, 2) + 17] ^= 0x10; },
       {0, 1, 3},
       1},
      {"garbage between two chunks, with the marker in it",
       [](std::string& b, const auto& c) { b.insert(chunk_offset(c, 2), "QMJc garbage QMJcQMJc and more"); },
       {0, 1, 2, 3},
       1},
      {"two damaged stretches",
       [](std::string& b, const auto& c) {
         b[chunk_offset(c, 0) + chunk_header_bytes + 2] ^= 0xff;
         b[chunk_offset(c, 2) + 8] ^= 0xff;
       },
       {1, 3},
       2},
      {"a chunk cut short by a crash, another chunk written after it",
       [](std::string& b, const auto& c) {
         const auto cut = chunk_offset(c, 1) + chunk_header_bytes + 5;
         b.erase(cut, chunk_offset(c, 2) - cut);
       },
       {0, 2, 3},
       1},
      {"the first chunk's header zeroed",
       [](std::string& b, const auto& c) {
         std::fill_n(b.begin() + static_cast<std::ptrdiff_t>(chunk_offset(c, 0)), chunk_header_bytes, '\0');
       },
       {1, 2, 3},
       1},
  };
  const auto chunks = sample_chunks();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    test::TempDir dir;
    std::string bytes = journal_bytes(chunks);
    c.damage(bytes, chunks);
    write_file(dir.path() / "j.qmj", bytes);
    auto reader = JournalReader::open(dir.path() / "j.qmj");
    ASSERT_TRUE(reader) << reader.error().message;
    const auto back = read_all(*reader);
    std::vector<std::vector<Record>> expected;
    for (const auto i : c.readable) expected.push_back(chunks[i]);
    EXPECT_EQ(back.chunks, expected);
    EXPECT_EQ(back.damaged, c.damaged);
    EXPECT_EQ(back.incomplete_tail, c.incomplete_tail);
  }
}

TEST(JournalFormat, AFileThatIsNotAJournalOfThisVersionIsRefusedSayingWhy) {
  struct Case {
    const char* name;
    std::function<void(std::string&)> change;
    std::string message;  // after the file's name
  };
  const std::vector<Case> cases = {
      {"a newer format version", [](std::string& b) { b[8] = 3; },
       " was written by a newer version of Quillmark (journal format 3; this version reads up to 2)"},
      {"a far newer one", [](std::string& b) { b[11] = 1; },
       " was written by a newer version of Quillmark (journal format 16777218; this version reads up to 2)"},
      {"another file's bytes", [](std::string& b) { b = "{\"conn\":1,\"path\":\"/api/ws/l2\"}\n"; },
       " is not a Quillmark journal"},
      {"an empty file", [](std::string& b) { b.clear(); }, " is not a Quillmark journal"},
      {"its opening cut short", [](std::string& b) { b.resize(20); },
       " is not a Quillmark journal (its opening is cut short)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    test::TempDir dir;
    std::string bytes = journal_bytes(sample_chunks());
    c.change(bytes);
    const auto path = dir.path() / "j.qmj";
    write_file(path, bytes);
    auto reader = JournalReader::open(path);
    ASSERT_FALSE(reader);
    EXPECT_EQ(reader.error().message, path.string() + c.message);
  }
}

TEST(JournalFormat, ChunksAppendedWhileOpenAreFoundAndAnIncompleteTailIsLookedAtAgain) {
  test::TempDir dir;
  const auto chunks = sample_chunks();
  const auto path = dir.path() / "j.qmj";
  std::string bytes = encode_file_header("ABAT", "2027-01-04") + encode_chunk(chunks[0]);
  const std::string second = encode_chunk(chunks[1]);
  write_file(path, bytes + second.substr(0, 100));  // the second chunk half written
  auto reader = JournalReader::open(path);
  ASSERT_TRUE(reader);
  EXPECT_EQ(reader->chunks().size(), 1u);
  EXPECT_TRUE(reader->incomplete_tail());
  write_file(path, bytes + second + encode_chunk(chunks[2]));
  reader->refresh();
  EXPECT_EQ(reader->chunks().size(), 3u);
  EXPECT_EQ(reader->damaged_stretches(), 0u);
  EXPECT_EQ(reader->read_chunk(2), chunks[2]);
}

TEST(JournalFormat, ASeekStartsAtTheLastSnapshotAtOrBeforeTheMoment) {
  test::TempDir dir;
  write_file(dir.path() / "j.qmj", journal_bytes(sample_chunks()));
  auto reader = JournalReader::open(dir.path() / "j.qmj");
  ASSERT_TRUE(reader);
  const std::vector<std::pair<std::int64_t, std::size_t>> cases = {
      {t0 - 1, 0},           // before everything: the start
      {t0 + 3, 0},           // inside the first chunk (no snapshot before it)
      {t0 + 10'000'000, 1},  // at the first snapshot
      {t0 + 11'500'000, 1},  // in the LULD chunk, which has none of its own
      {t0 + 12'000'000, 3},  // at the second snapshot
      {t0 + 99'000'000, 3},  // after the end
  };
  for (const auto& [time, chunk] : cases) EXPECT_EQ(reader->seek_chunk(time), chunk) << time;
}

TEST(JournalFormat, TheTradingDayIsNewYorksDate) {
  // UTC instants (seconds) and the New York date they fall on, around midnight and the clock changes.
  const std::vector<std::pair<std::int64_t, const char*>> cases = {
      {1'799'020'800, "2027-01-03"},  // 2027-01-04 00:00Z is 19:00 EST the day before
      {1'799'038'799, "2027-01-03"},  // 04:59:59Z: 23:59:59 EST
      {1'799'038'800, "2027-01-04"},  // 05:00Z: midnight EST
      {1'814'414'399, "2027-06-30"},  // 2027-07-01 03:59:59Z: 23:59:59 EDT
      {1'814'414'400, "2027-07-01"},  // 04:00Z: midnight EDT
      {1'804'998'600, "2027-03-13"},  // 2027-03-14 04:30Z, before the change that day: 23:30 EST
      {1'805'085'000, "2027-03-15"},  // 2027-03-15 04:30Z, after it: 00:30 EDT (23:30 in EST)
      {1'825'561'800, "2027-11-07"},  // 2027-11-07 04:30Z, before the change back: 00:30 EDT
      {1'825'648'200, "2027-11-07"},  // 2027-11-08 04:30Z, after it: 23:30 EST
  };
  for (const auto& [seconds, day] : cases) EXPECT_EQ(new_york_day(seconds * 1'000'000), day) << seconds;

  const std::vector<std::tuple<const char*, int, int, std::optional<std::int64_t>>> times = {
      {"2027-01-04", 9, 30, 1'799'073'000LL * 1'000'000},  // 14:30Z
      {"2027-07-01", 9, 30, 1'814'448'600LL * 1'000'000},  // 13:30Z
      {"2027-02-30", 9, 30, std::nullopt},
      {"2027-1-04", 9, 30, std::nullopt},
      {"2027-01-04", 25, 0, std::nullopt},
  };
  for (const auto& [day, h, m, expected] : times) EXPECT_EQ(new_york_time(day, h, m), expected) << day;
}

}  // namespace
}  // namespace quillmark::app::journal
