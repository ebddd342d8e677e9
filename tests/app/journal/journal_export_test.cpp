// The export: a journaled day as CSV, the tape's prints or the depth records, for a stretch of the day; what the
// command line may ask for and what it is told when it cannot be done.

#include "app/journal/journal_export.hpp"

#include <fstream>
#include <sstream>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "app/journal/journal_format.hpp"
#include "tests/app/journal/journal_fixture.hpp"

namespace quillmark::app::journal {
namespace {

namespace fs = std::filesystem;

// 2027-01-04 10:00:00 New York.
constexpr std::int64_t ten = 1'799'074'800'000'000;
// In microseconds like `ten`, so `ten + minute` is 10:01:00.000000 in New York.
constexpr std::int64_t minute = 60'000'000;

// The bounds are microseconds since the epoch; one left out leaves that side of the day open.
ExportRequest request(bool trades, std::string symbol, std::string day, std::optional<std::int64_t> from = {},
                      std::optional<std::int64_t> to = {}) {
  return ExportRequest{trades, std::move(symbol), std::move(day), from, to};
}

// The size doubles as the time text, so `trade(10.01, 100)` has the time "t100" and can be
// recognised in the CSV. The exchange goes into the JSON unescaped: a comma is fine, a quote would
// break it.
std::string trade(double price, int size, const char* exchange = "ARCA") {
  return fmt::format(R"({{"type":"trade","time":"t{}","price":{},"size":{},"exchange":"{}"}})", size, price, size,
                     exchange);
}

// Two connections: the first with a snapshot, rows, prints (one at a venue with a comma), garbage and another
// symbol's print; the second after a reconnect of its own.
void write_day(const fs::path& folder, bool damage_middle = false) {
  const auto path = journal_file(folder, "ABAT", "2027-01-04");
  // Opening an ofstream does not create missing folders.
  fs::create_directories(path.parent_path());
  // Offsets from `ten` tie each record to its row: `ten + 3 * minute` comes out as
  // 10:03:00.000000. The second chunk carries on the first connection, and the third opens a new
  // one.
  std::vector<std::vector<Record>> chunks = {
      {{ten, RecordKind::connection_start, R"({"symbol":"ABAT"})"},
       {ten, RecordKind::relay_session, ""},
       {ten + 1, RecordKind::relay_frame,
        R"({"type":"snapshot","bids":[{"position":0,"price":10,"size":100,"exchange":"NSDQ"}],"asks":[{"position":0,"price":10.02,"size":200}]})"},
       {ten + minute, RecordKind::relay_frame, trade(10.01, 100)},
       {ten + 2 * minute, RecordKind::relay_frame,
        R"({"type":"depth","position":1,"operation":1,"side":"bid","price":9.99,"size":300,"exchange":"A,\"B\""})"},
       {ten + 2 * minute + 1, RecordKind::relay_frame, "{garbage"},
       {ten + 3 * minute, RecordKind::relay_frame, trade(10.0, 50, "IEX,X")},
       {ten + 3 * minute + 1, RecordKind::relay_frame,
        R"({"type":"trade","symbol":"MSFT","time":"x","price":1,"size":1})"},
       {ten + 3 * minute + 2, RecordKind::luld_frame, R"({"type":"Luld","data":{}})"}},
      {{ten + 4 * minute, RecordKind::book_snapshot, R"({"type":"snapshot","bids":[],"asks":[]})"},
       {ten + 4 * minute + 1, RecordKind::relay_frame, trade(10.0, 50)},
       {ten + 5 * minute, RecordKind::connection_end, ""}},
      {{ten + 6 * minute, RecordKind::connection_start, R"({"symbol":"ABAT"})"},
       {ten + 6 * minute, RecordKind::relay_session, ""},
       {ten + 6 * minute + 5, RecordKind::relay_frame, trade(10.05, 70)}},
  };
  std::string bytes = encode_file_header("ABAT", "2027-01-04");
  for (std::size_t i = 0; i < chunks.size(); ++i) {
    std::string chunk = encode_chunk(chunks[i]);
    // The flipped bit lies past the header, in the compressed bytes of the middle chunk. That
    // chunk holds the 10:04 print, which is the row the damage test expects to lose.
    if (damage_middle && i == 1) chunk[chunk_header_bytes + 10] ^= 0x40;
    bytes += chunk;
  }
  // The temporary stream closes at the end of the statement, so the file is complete before an
  // export opens it.
  std::ofstream(path, std::ios::binary) << bytes;
}

// In the depth export, the garbage, the LULD frame and the `book_snapshot` record give no rows.
// The clears come from the two `relay_session` records, at 10:00 and 10:06.
TEST(JournalExport, TradesAreTheTapesRowsAndDepthTheRelaysRecords) {
  test::TempDir dir;
  write_day(dir.path());
  struct Case {
    const char* name;
    ExportRequest asked;
    std::string csv;
  };
  // The tick compares a print with the one before it in the same connection: 10.01 comes first and
  // gets 0, 10 after 10.01 gets -1, and 10 again gets 0. The print at 10.05 is higher but first in
  // the new connection, so it gets 0 too. The MSFT print is left out. The stretch from 10:02 to
  // 10:04 still gives -1 at 10:03, since the 10:01 print is read although it is not exported. In
  // the depth rows, the exchange A,"B" is quoted and its inner quotes are doubled.
  const std::vector<Case> cases = {
      {"the day's trades", request(true, "ABAT", "2027-01-04"),
       "receive_time,time,price,size,exchange,tick,large\n"
       "2027-01-04T10:01:00.000000-05:00,t100,10.01,100,ARCA,0,false\n"
       "2027-01-04T10:03:00.000000-05:00,t50,10,50,\"IEX,X\",-1,false\n"
       "2027-01-04T10:04:00.000001-05:00,t50,10,50,ARCA,0,false\n"
       "2027-01-04T10:06:00.000005-05:00,t70,10.05,70,ARCA,0,false\n"},
      {"the trades of a stretch (from inclusive, to exclusive); the tick still looks at the print before it",
       request(true, "ABAT", "2027-01-04", ten + 2 * minute, ten + 4 * minute),
       "receive_time,time,price,size,exchange,tick,large\n"
       "2027-01-04T10:03:00.000000-05:00,t50,10,50,\"IEX,X\",-1,false\n"},
      {"the depth records, a snapshot's rows as inserts and a clear at each session",
       request(false, "ABAT", "2027-01-04"),
       "receive_time,side,position,operation,price,size,exchange\n"
       "2027-01-04T10:00:00.000000-05:00,,,clear,,,\n"
       "2027-01-04T10:00:00.000001-05:00,bid,0,insert,10,100,NSDQ\n"
       "2027-01-04T10:00:00.000001-05:00,ask,0,insert,10.02,200,\n"
       "2027-01-04T10:02:00.000000-05:00,bid,1,update,9.99,300,\"A,\"\"B\"\"\"\n"
       "2027-01-04T10:06:00.000000-05:00,,,clear,,,\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::ostringstream out;
    std::ostringstream notes;
    ASSERT_TRUE(export_csv(c.asked, dir.path(), out, notes).has_value());
    EXPECT_EQ(out.str(), c.csv);
    // The garbage frame and the other symbol's print are dropped without a note.
    EXPECT_EQ(notes.str(), "");
  }
}

TEST(JournalExport, ALargePrintIsJudgedAsTheTapeJudgedItFreshForEachConnection) {
  test::TempDir dir;
  const auto path = journal_file(dir.path(), "ABAT", "2027-01-04");
  fs::create_directories(path.parent_path());
  std::vector<Record> records = {{ten, RecordKind::connection_start, "{}"}};
  // 60 prints of 100 before the stretch, then one of 500: large against them (their p95 is 100); a new connection,
  // then 500 again: nothing known yet, so not large.
  for (int i = 0; i < 60; ++i) records.push_back({ten + i, RecordKind::relay_frame, trade(10, 100)});
  records.push_back({ten + 100, RecordKind::relay_frame, trade(10, 500)});
  records.push_back({ten + 200, RecordKind::connection_start, "{}"});
  records.push_back({ten + 201, RecordKind::relay_frame, trade(10, 500)});
  // All 64 records go into one chunk, so the second connection starts in the middle of a chunk and
  // the fresh start cannot depend on a chunk boundary.
  std::ofstream(path, std::ios::binary) << encode_file_header("ABAT", "2027-01-04") << encode_chunk(records);
  std::ostringstream out;
  std::ostringstream notes;
  // The stretch begins at the first print of 500. The 60 prints at `ten` to `ten + 59` are not
  // exported but still have to count, or that print would have nothing to be large against.
  ASSERT_TRUE(export_csv(request(true, "ABAT", "2027-01-04", ten + 100), dir.path(), out, notes).has_value());
  std::vector<std::string> lines;
  std::istringstream in(out.str());
  // Keeps the text after the last comma, which is the `large` column. The header line passes
  // through as well, hence "large" as the first expected entry.
  for (std::string line; std::getline(in, line);) lines.push_back(line.substr(line.rfind(',') + 1));
  EXPECT_EQ(lines, (std::vector<std::string>{"large", "true", "false"}));
}

TEST(JournalExport, ADamagedStretchIsSaidAndTheRestExported) {
  test::TempDir dir;
  write_day(dir.path(), true);
  std::ostringstream out;
  std::ostringstream notes;
  // Damage does not fail the export: it succeeds with three of the four rows. The note goes to its
  // own stream, so the CSV stays clean for whatever reads it.
  ASSERT_TRUE(export_csv(request(true, "ABAT", "2027-01-04"), dir.path(), out, notes).has_value());
  EXPECT_EQ(out.str(),
            "receive_time,time,price,size,exchange,tick,large\n"
            "2027-01-04T10:01:00.000000-05:00,t100,10.01,100,ARCA,0,false\n"
            "2027-01-04T10:03:00.000000-05:00,t50,10,50,\"IEX,X\",-1,false\n"
            "2027-01-04T10:06:00.000005-05:00,t70,10.05,70,ARCA,0,false\n");
  EXPECT_EQ(notes.str(), "quillmark: skipped 1 damaged stretch of " +
                             journal_file(dir.path(), "ABAT", "2027-01-04").string() + "\n");
}

TEST(JournalExport, WhatTheCommandLineMayAskFor) {
  struct Case {
    std::string kind;
    std::optional<std::string> target, from, to;
    // Holds either the request that should come out or the error whose message should.
    Result<ExportRequest> expected;
  };
  // The symbol is trimmed and put in capitals, so " abat " becomes "ABAT". Times are New York's:
  // 09:30 on 2027-07-01 is 13:30 UTC in summer time, and 16:00 lies 23,400 seconds later.
  // 2027-02-30 has the right shape but is refused, as there is no such day. A target without "@"
  // and no target at all give the same message.
  const std::vector<Case> cases = {
      {"trades", " abat @2027-01-04", std::nullopt, std::nullopt, request(true, "ABAT", "2027-01-04")},
      {"depth", "BRK.B@2027-07-01", "09:30", "16:00",
       request(false, "BRK.B", "2027-07-01", 1'814'448'600'000'000, 1'814'472'000'000'000)},
      {"trades", "ABAT", std::nullopt, std::nullopt,
       fail("--export needs SYMBOL@YYYY-MM-DD, for example ABAT@2027-01-04")},
      {"trades", std::nullopt, std::nullopt, std::nullopt,
       fail("--export needs SYMBOL@YYYY-MM-DD, for example ABAT@2027-01-04")},
      {"trades", " @2027-01-04", std::nullopt, std::nullopt,
       fail("--export needs SYMBOL@YYYY-MM-DD: the symbol is empty")},
      {"trades", "ABAT@2027-02-30", std::nullopt, std::nullopt, fail("2027-02-30 is not a date YYYY-MM-DD")},
      {"trades", "ABAT@today", std::nullopt, std::nullopt, fail("today is not a date YYYY-MM-DD")},
      {"trades", "ABAT@2027-01-04", "16:00", "09:30", fail("--to 09:30 is not after --from 16:00")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.target.value_or("(none)"));
    const auto got = parse_export_request(c.kind, c.target, c.from, c.to);
    // Must stop the test on a mismatch, because the branches below read the value or the error of
    // both results.
    ASSERT_EQ(got.has_value(), c.expected.has_value()) << (got ? "" : got.error().message);
    if (got) {
      EXPECT_TRUE(*got == *c.expected);
    } else {
      EXPECT_EQ(got.error().message, c.expected.error().message);
    }
  }
}

// The folder is empty, so the error has to name the symbol, the day and the path looked for.
TEST(JournalExport, ADayWithoutAJournalIsSaidSo) {
  test::TempDir dir;
  std::ostringstream out;
  std::ostringstream notes;
  const auto exported = export_csv(request(true, "ABAT", "2027-01-05"), dir.path(), out, notes);
  ASSERT_FALSE(exported);
  EXPECT_EQ(exported.error().message, "There is no journal of ABAT on 2027-01-05 (" +
                                          journal_file(dir.path(), "ABAT", "2027-01-05").string() + ")");
  // Not even the CSV's header line is written when the export fails this way.
  EXPECT_EQ(out.str(), "");
}

}  // namespace
}  // namespace quillmark::app::journal
