#pragma once
// The journal on disk: what a connection received, one file per symbol and New York trading day, written as
// zstd-compressed chunks appended to the file, each with a header that says where it starts and ends in time.
// The layout is described in docs/journal.md; this is its reading and writing, without threads or policy.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "src/book.hpp"
#include "src/result.hpp"

namespace quillmark::app::journal {

/// The format version this program writes and the newest it reads.
inline constexpr std::uint32_t format_version = 2;

/// What one record of the journal is.
enum class RecordKind : std::uint8_t {
  relay_frame = 1,       ///< a text frame of the relay feed, exactly as received
  luld_frame = 2,        ///< a text frame of the LULD band feed, exactly as received
  connection_start = 3,  ///< a connection began: {"symbol":…,"url":… (key masked),"version":…}
  connection_end = 4,    ///< the connection ended (disconnect, another symbol, the program closing)
  relay_session = 5,     ///< the relay feed subscribed: a session begins, the book starts empty
  book_snapshot = 6,     ///< the book as the frames before it made it, in the relay's "snapshot" form
  delta_reset = 7,       ///< the user started the cumulative volume delta again (version 2 on)
};

/// Whether a byte names a kind this version knows.
[[nodiscard]] bool known_kind(std::uint8_t kind);

/// One record: when it was received (microseconds since the Unix epoch), what it is, and its text.
struct Record {
  std::int64_t time_us = 0;
  RecordKind kind = RecordKind::relay_frame;
  std::string text;

  bool operator==(const Record&) const = default;
};

/// What a visit of records is given for each: its receive time, kind and text (valid during the call).
using RecordVisitor = std::function<void(std::int64_t time_us, RecordKind kind, std::string_view text)>;

/// Bytes of a chunk's header on disk.
inline constexpr std::size_t chunk_header_bytes = 40;
/// The largest chunk a reader accepts, compressed or not: a longer length is a damaged header.
inline constexpr std::uint32_t max_chunk_bytes = 64u * 1024 * 1024;

/// A chunk's header as it is on disk (all integers little-endian).
struct ChunkHeader {
  std::uint32_t compressed_bytes = 0;  ///< the zstd frame that follows the header
  std::uint32_t raw_bytes = 0;         ///< the records once decompressed
  std::uint32_t records = 0;
  std::int64_t first_time_us = 0;
  std::int64_t last_time_us = 0;
  bool starts_with_snapshot = false;  ///< its first record is a book snapshot: a seek can start here

  bool operator==(const ChunkHeader&) const = default;
};

/// A chunk ready to append: its header and compressed bytes, in one piece so one write() puts it on disk.
[[nodiscard]] std::string encode_chunk(const std::vector<Record>& records, int level = 3);

/// The file's opening bytes for `symbol` on `day` (YYYY-MM-DD, New York).
[[nodiscard]] std::string encode_file_header(std::string_view symbol, std::string_view day);

/// What a journal file's opening says.
struct FileHeader {
  std::uint32_t version = 0;
  std::string symbol;
  std::string day;
  std::size_t bytes = 0;  ///< where the first chunk starts
};

/// Reads the opening of a journal file: the error names the file and says why it cannot be read ("not a
/// Quillmark journal", "written by a newer version of Quillmark (journal format 3; this version reads up to 2)").
[[nodiscard]] Result<FileHeader> parse_file_header(std::string_view bytes, const std::filesystem::path& path);

/// Where a chunk lies in its file.
struct ChunkEntry {
  std::uint64_t offset = 0;  ///< of its header
  ChunkHeader header;
};

/// One journal file opened for reading: its chunks found by reading their headers from the start (a damaged
/// stretch is skipped up to the next good header, and counted), read one at a time. The file may grow while it
/// is open (a writer appending); `refresh` finds the new chunks. Not thread-safe.
class JournalReader {
 public:
  /// Opens `path` and reads its chunk headers. The error names the file and the reason (missing, not a journal,
  /// from a newer version).
  [[nodiscard]] static Result<JournalReader> open(const std::filesystem::path& path);

  JournalReader(JournalReader&& other) noexcept;
  JournalReader& operator=(JournalReader&& other) noexcept;
  JournalReader(const JournalReader&) = delete;
  JournalReader& operator=(const JournalReader&) = delete;
  ~JournalReader();

  [[nodiscard]] const FileHeader& header() const { return header_; }
  [[nodiscard]] const std::vector<ChunkEntry>& chunks() const { return chunks_; }

  /// Looks for chunks appended since the last look.
  void refresh();

  /// The records of chunk `index`; none when its bytes are damaged (counted in `damaged_stretches`).
  [[nodiscard]] std::optional<std::vector<Record>> read_chunk(std::size_t index);
  /// The records of chunk `index` given to `visit` without copying them; false when its bytes are damaged
  /// (counted in `damaged_stretches`).
  bool visit_chunk(std::size_t index, const RecordVisitor& visit);
  /// The decompressed records of chunk `index` (for `visit_records`), not counted when damaged; none when its bytes
  /// do not read or decompress. Any thread, beside the reader's own calls.
  [[nodiscard]] std::optional<std::string> raw_chunk(std::size_t index) const;

  /// The chunk a seek to `time_us` starts from: the last chunk starting with a snapshot whose first record is at
  /// or before `time_us`, else the first chunk; none when there are no chunks.
  [[nodiscard]] std::optional<std::size_t> seek_chunk(std::int64_t time_us) const;

  /// Stretches of the file skipped as damaged so far: bytes between good chunks, chunks that do not decompress
  /// or hold malformed records, and an incomplete chunk at the end (a writer killed while writing it).
  [[nodiscard]] std::size_t damaged_stretches() const { return damaged_; }
  /// Where the chunks that are whole end (an appending writer cuts an incomplete tail back to it).
  [[nodiscard]] std::uint64_t good_end() const { return good_end_; }
  /// Whether the file ends in an incomplete chunk.
  [[nodiscard]] bool incomplete_tail() const { return incomplete_tail_; }

 private:
  JournalReader() = default;
  void scan(std::uint64_t from);
  // Where a chunk header starts in [from, end) when none starts at `end` (inside the file); none otherwise.
  [[nodiscard]] std::optional<std::uint64_t> header_within(std::uint64_t from, std::uint64_t end,
                                                           std::uint64_t size) const;

  int fd_ = -1;
  std::filesystem::path path_;
  FileHeader header_;
  std::vector<ChunkEntry> chunks_;
  std::uint64_t scanned_to_ = 0;  // where the next look starts
  std::uint64_t good_end_ = 0;
  bool incomplete_tail_ = false;
  std::size_t damaged_ = 0;
};

/// The text of a book snapshot record: the relay's "snapshot" message holding every row of `book`, bids then asks,
/// each side by position, so decoding it into an empty book gives the same rows.
[[nodiscard]] std::string book_snapshot_text(const L2Book& book);

/// Decodes a chunk's decompressed records; none when they are malformed.
[[nodiscard]] std::optional<std::vector<Record>> decode_records(std::string_view raw, std::int64_t first_time_us,
                                                                std::uint32_t count);

/// Calls `visit` for each of a chunk's decompressed records in turn, without copying them; false when they are
/// malformed (the records before the fault have been visited; the zstd frame's checksum makes that rare).
bool visit_records(std::string_view raw, std::int64_t first_time_us, std::uint32_t count, const RecordVisitor& visit);

/// Reads a chunk header from 40 bytes; none when it is not one (wrong marker, check or lengths).
[[nodiscard]] std::optional<ChunkHeader> parse_chunk_header(std::string_view bytes);

/// Microseconds since the Unix epoch on the system clock: the journal's receive time, now.
[[nodiscard]] inline std::int64_t unix_now_us() {
  return std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::system_clock::now().time_since_epoch())
      .count();
}

/// The New York calendar date (YYYY-MM-DD) at `unix_us`, with the US daylight-saving rule in force since 2007
/// (from 2:00 on the second Sunday of March to 2:00 on the first Sunday of November). The journal's trading day.
[[nodiscard]] std::string new_york_day(std::int64_t unix_us);

/// The Unix time in microseconds of `hh:mm` New York time on `day` (YYYY-MM-DD); none for a malformed date
/// or time.
[[nodiscard]] std::optional<std::int64_t> new_york_time(std::string_view day, int hours, int minutes);

/// The journal folder: `$XDG_DATA_HOME/quillmark/journal`, with `$HOME/.local/share` when XDG_DATA_HOME is unset,
/// empty or relative; none without either.
[[nodiscard]] std::optional<std::filesystem::path> journal_folder();

/// The file of `symbol` on `day` in `folder`: `<folder>/<SYMBOL>/<day>.qmj`.
[[nodiscard]] std::filesystem::path journal_file(const std::filesystem::path& folder, std::string_view symbol,
                                                 std::string_view day);

}  // namespace quillmark::app::journal
