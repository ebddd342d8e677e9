/*
 * Defines the journal's bytes on disk and reads them back, even from a file that was cut short or
 * damaged. A file is an opening with symbol and day, then chunks, each a 40-byte header with its
 * own check before a zstd payload of records. JournalReader::open checks the opening and scans the
 * chunk headers into an index; payloads are decompressed later, when a chunk is asked for. refresh
 * continues the scan as the file grows. The New York date helpers and the folder rules at the end
 * give a journal its day and path.
 */
#include "app/journal/journal_format.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <utility>

#include <nlohmann/json.hpp>
#include <zstd.h>

#include "src/new_york_time.hpp"

namespace quillmark::app::journal {
namespace {

constexpr std::string_view file_magic = "QMJOURNL";  // 8 bytes
// Payload bytes can hold this marker by chance, so a match counts as a chunk after
// parse_chunk_header has accepted it.
constexpr std::string_view chunk_magic = "QMJc";     // 4 bytes
// A file header's JSON part is small; a longer length is not a journal.
constexpr std::uint32_t max_header_json = 64 * 1024;

// Low byte first whatever the machine's own order: 0x01020304 is stored as 04 03 02 01.
void put_u32(std::string& out, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) out += static_cast<char>((v >> (8 * i)) & 0xff);
}
void put_u64(std::string& out, std::uint64_t v) {
  for (int i = 0; i < 8; ++i) out += static_cast<char>((v >> (8 * i)) & 0xff);
}
std::uint32_t get_u32(const char* p) {
  std::uint32_t v = 0;
  // Without the unsigned cast a byte of 0x80 or more could be sign-extended and overwrite the
  // higher bits.
  for (int i = 3; i >= 0; --i) v = (v << 8) | static_cast<unsigned char>(p[i]);
  return v;
}
std::uint64_t get_u64(const char* p) {
  std::uint64_t v = 0;
  for (int i = 7; i >= 0; --i) v = (v << 8) | static_cast<unsigned char>(p[i]);
  return v;
}

// FNV-1a over the header's bytes: tells a real header from bytes that happen to hold the marker. The payload
// has zstd's own checksum.
std::uint32_t header_check(std::string_view bytes) {
  // These are the standard 32-bit FNV constants; with other values the headers already on disk
  // would fail their check.
  std::uint32_t h = 2166136261u;
  for (const char c : bytes) {
    h ^= static_cast<unsigned char>(c);
    h *= 16777619u;
  }
  return h;
}

// Seven bits a byte, lowest first, the high bit set while more follow. 300 is written as AC 02;
// values below 128 take one byte.
void put_varint(std::string& out, std::uint64_t v) {
  while (v >= 0x80) {
    out += static_cast<char>((v & 0x7f) | 0x80);
    v >>= 7;
  }
  out += static_cast<char>(v);
}

// Takes the bytes it reads off the front of `in`. False when the input ends inside a number, or
// when ten bytes pass without a last one.
bool get_varint(std::string_view& in, std::uint64_t& v) {
  v = 0;
  for (int shift = 0; shift < 64; shift += 7) {
    if (in.empty()) return false;
    const auto byte = static_cast<unsigned char>(in.front());
    in.remove_prefix(1);
    v |= static_cast<std::uint64_t>(byte & 0x7f) << shift;
    if ((byte & 0x80) == 0) return true;
  }
  return false;
}

// Folds the sign into the lowest bit, so small steps of either direction stay short as varints: 0,
// -1, 1, -2 become 0, 1, 2, 3. Unfolded, -1 would need ten bytes.
std::uint64_t zigzag(std::int64_t v) {
  return (static_cast<std::uint64_t>(v) << 1) ^ static_cast<std::uint64_t>(v >> 63);
}
std::int64_t unzigzag(std::uint64_t v) { return static_cast<std::int64_t>(v >> 1) ^ -static_cast<std::int64_t>(v & 1); }

// All the bytes or false. pread may return fewer than asked, so it is repeated; an interrupted
// call is tried again, and the end of the file (0) counts as failure. The file position is not
// used, so reads do not depend on one another.
bool read_at(int fd, std::uint64_t offset, char* out, std::size_t bytes) {
  std::size_t done = 0;
  while (done < bytes) {
    const auto n = ::pread(fd, out + done, bytes - done, static_cast<off_t>(offset + done));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    done += static_cast<std::size_t>(n);
  }
  return true;
}

constexpr std::int64_t us_per_second = 1'000'000;
constexpr std::int64_t us_per_hour = 3600 * us_per_second;

std::string format_day(const std::chrono::year_month_day& date) {
  char text[16];
  std::snprintf(text, sizeof text, "%04d-%02u-%02u", static_cast<int>(date.year()), static_cast<unsigned>(date.month()),
                static_cast<unsigned>(date.day()));
  return text;
}

void append_side(std::string& out, const BookSide& side) {
  std::vector<std::pair<std::int32_t, const BookEntry*>> rows;
  rows.reserve(side.size());
  for (const auto& [position, entry] : side) rows.emplace_back(position, &entry);
  // Sorted by position, so the text does not depend on the order in which the book side is
  // iterated.
  std::sort(rows.begin(), rows.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  out += '[';
  for (std::size_t i = 0; i < rows.size(); ++i) {
    if (i) out += ',';
    nlohmann::ordered_json row{{"position", rows[i].first},
                               {"price", rows[i].second->price},
                               {"size", rows[i].second->size},
                               {"exchange", rows[i].second->exchange}};
    // With the replace handler, bytes that are not valid UTF-8 become the replacement character;
    // the default handler would throw.
    out += row.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
  }
  out += ']';
}

}  // namespace

std::string book_snapshot_text(const L2Book& book) {
  std::string out = "{\"type\":\"snapshot\",\"symbol\":";
  out += nlohmann::json(book.symbol()).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
  out += ",\"bids\":";
  append_side(out, book.bids());
  out += ",\"asks\":";
  append_side(out, book.asks());
  out += '}';
  return out;
}

// walk_records refuses a whole chunk over one unknown kind, so a new RecordKind needs this range
// widened.
bool known_kind(std::uint8_t kind) { return kind >= 1 && kind <= 7; }

// Packs records into one chunk: the compressed payload is written first, behind room left for the
// header, and the header is filled in once the sizes are known. The last record must not be
// earlier than the first, as parse_chunk_header refuses such a header.
std::string encode_chunk(const std::vector<Record>& records, int level) {
  std::string raw;
  std::size_t text_bytes = 0;
  for (const auto& record : records) text_bytes += record.text.size();
  raw.reserve(text_bytes + records.size() * 6);
  const std::int64_t first = records.empty() ? 0 : records.front().time_us;
  std::int64_t previous = first;
  for (const auto& record : records) {
    // Times are stored as steps from the record before, the first as 0 because its full time is in
    // the header. Times 1000, 1500, 1400 give steps 0, 500, -100, folded to 0, 1000, 199.
    put_varint(raw, zigzag(record.time_us - previous));
    previous = record.time_us;
    raw += static_cast<char>(record.kind);
    put_varint(raw, record.text.size());
    raw += record.text;
  }

  // ZSTD_compressBound is the worst case for this input, so the payload cannot outgrow the buffer.
  std::string chunk(chunk_header_bytes + ZSTD_compressBound(raw.size()), '\0');
  ZSTD_CCtx* cctx = ZSTD_createCCtx();
  ZSTD_CCtx_setParameter(cctx, ZSTD_c_compressionLevel, level);
  // Puts a checksum in the zstd frame, which lets decompression notice altered payload bytes; the
  // header's check does not cover them.
  ZSTD_CCtx_setParameter(cctx, ZSTD_c_checksumFlag, 1);
  const std::size_t compressed = ZSTD_compress2(cctx, chunk.data() + chunk_header_bytes,
                                                chunk.size() - chunk_header_bytes, raw.data(), raw.size());
  ZSTD_freeCCtx(cctx);
  if (ZSTD_isError(compressed)) return {};  // only when out of memory: the chunk is left out
  chunk.resize(chunk_header_bytes + compressed);

  std::string header;
  header.reserve(chunk_header_bytes);
  header += chunk_magic;
  put_u32(header, static_cast<std::uint32_t>(compressed));
  put_u32(header, static_cast<std::uint32_t>(raw.size()));
  put_u32(header, static_cast<std::uint32_t>(records.size()));
  put_u64(header, static_cast<std::uint64_t>(first));
  put_u64(header, static_cast<std::uint64_t>(previous));
  // Marks a chunk that replay can begin from without an earlier one; seek_chunk walks back to such
  // a chunk.
  const bool snapshot = !records.empty() && records.front().kind == RecordKind::book_snapshot;
  put_u32(header, snapshot ? 1u : 0u);
  // Must come last: the check is computed over the 36 bytes written so far and then stored behind
  // them, where parse_chunk_header looks for it.
  put_u32(header, header_check(header));
  std::memcpy(chunk.data(), header.data(), chunk_header_bytes);
  return chunk;
}

std::optional<ChunkHeader> parse_chunk_header(std::string_view bytes) {
  if (bytes.size() < chunk_header_bytes || bytes.substr(0, 4) != chunk_magic) return std::nullopt;
  // Tested before the fields are read, so damaged lengths and times are not acted upon.
  if (get_u32(bytes.data() + 36) != header_check(bytes.substr(0, 36))) return std::nullopt;
  ChunkHeader header;
  header.compressed_bytes = get_u32(bytes.data() + 4);
  header.raw_bytes = get_u32(bytes.data() + 8);
  header.records = get_u32(bytes.data() + 12);
  header.first_time_us = static_cast<std::int64_t>(get_u64(bytes.data() + 16));
  header.last_time_us = static_cast<std::int64_t>(get_u64(bytes.data() + 24));
  const std::uint32_t flags = get_u32(bytes.data() + 32);
  header.starts_with_snapshot = (flags & 1u) != 0;
  // The readers allocate buffers of these sizes, so a header beyond the limit is refused here.
  if (header.compressed_bytes > max_chunk_bytes || header.raw_bytes > max_chunk_bytes) return std::nullopt;
  if (header.last_time_us < header.first_time_us) return std::nullopt;
  return header;
}

// Eight bytes of marker, four of version, four of JSON length, then the JSON, so the first chunk
// follows at 16 plus that length.
std::string encode_file_header(std::string_view symbol, std::string_view day) {
  const std::string json = nlohmann::ordered_json{{"symbol", symbol}, {"day", day}}.dump();
  std::string out;
  out += file_magic;
  put_u32(out, format_version);
  put_u32(out, static_cast<std::uint32_t>(json.size()));
  out += json;
  return out;
}

Result<FileHeader> parse_file_header(std::string_view bytes, const std::filesystem::path& path) {
  const std::string name = path.string();
  if (bytes.size() < 16 || bytes.substr(0, 8) != file_magic) return fail(name + " is not a Quillmark journal");
  FileHeader header;
  header.version = get_u32(bytes.data() + 8);
  // Looked at before the JSON, so a newer file is reported as newer even if the rest of its
  // opening has changed.
  if (header.version > format_version) {
    return fail(name + " was written by a newer version of Quillmark (journal format " +
                std::to_string(header.version) + "; this version reads up to " + std::to_string(format_version) + ")");
  }
  if (header.version == 0) return fail(name + " is not a Quillmark journal");
  const std::uint32_t json_bytes = get_u32(bytes.data() + 12);
  if (json_bytes > max_header_json || bytes.size() < 16 + std::size_t{json_bytes}) {
    return fail(name + " is not a Quillmark journal (its opening is cut short)");
  }
  // Parsing with exceptions off gives a discarded value on bad JSON, which the is_object test
  // below turns away.
  const auto json = nlohmann::json::parse(bytes.substr(16, json_bytes), nullptr, false);
  if (!json.is_object() || !json.contains("symbol") || !json["symbol"].is_string() || !json.contains("day") ||
      !json["day"].is_string()) {
    return fail(name + " is not a Quillmark journal (its opening is damaged)");
  }
  header.symbol = json["symbol"].get<std::string>();
  header.day = json["day"].get<std::string>();
  // Where the first chunk starts: for ABAT on 2027-01-04 the JSON takes 36 bytes, so at 52.
  header.bytes = 16 + json_bytes;
  return header;
}

namespace {

// Walks a chunk's records: `take` is given each record's parts; false when they are malformed.
template <class Take>
bool walk_records(std::string_view raw, std::int64_t first_time_us, std::uint32_t count, Take take) {
  std::int64_t time = first_time_us;
  std::uint32_t seen = 0;
  while (!raw.empty()) {
    std::uint64_t delta = 0;
    std::uint64_t length = 0;
    if (!get_varint(raw, delta) || raw.empty()) return false;
    const auto kind = static_cast<std::uint8_t>(raw.front());
    raw.remove_prefix(1);
    // The length is held against what is left, so a record cannot claim text beyond the payload.
    if (!known_kind(kind) || !get_varint(raw, length) || length > raw.size()) return false;
    time += unzigzag(delta);
    // The text is a view into `raw`; whoever keeps it longer has to copy it.
    take(time, static_cast<RecordKind>(kind), raw.substr(0, length));
    raw.remove_prefix(length);
    ++seen;
  }
  // Bytes that parse to their end but give another number of records than the header says are
  // malformed too.
  return seen == count;
}

}  // namespace

// All or nothing: one malformed record discards those before it. The texts are copied, so the
// records may outlive `raw`.
std::optional<std::vector<Record>> decode_records(std::string_view raw, std::int64_t first_time_us,
                                                  std::uint32_t count) {
  std::vector<Record> records;
  records.reserve(count);
  const bool whole =
      walk_records(raw, first_time_us, count, [&](std::int64_t time, RecordKind kind, std::string_view text) {
        records.push_back({time, kind, std::string(text)});
      });
  if (!whole) return std::nullopt;
  return records;
}

// Hands records over as they are parsed, so the visitor may already have seen some when this
// returns false.
bool visit_records(std::string_view raw, std::int64_t first_time_us, std::uint32_t count, const RecordVisitor& visit) {
  return walk_records(raw, first_time_us, count, visit);
}

Result<JournalReader> JournalReader::open(const std::filesystem::path& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return fail("Cannot open the journal " + path.string() + ": " + std::strerror(errno));
  JournalReader reader;
  // From here the reader owns the descriptor, and its destructor closes the file if the opening
  // turns out bad.
  reader.fd_ = fd;
  reader.path_ = path;
  // Room for the longest opening that is accepted. A shorter file gives fewer bytes, and a failed
  // read gives none, which parse_file_header then refuses.
  std::string opening(16 + max_header_json, '\0');
  const auto n = ::pread(fd, opening.data(), opening.size(), 0);
  opening.resize(n > 0 ? static_cast<std::size_t>(n) : 0);
  auto header = parse_file_header(opening, path);
  if (!header) return header.error();
  reader.header_ = std::move(*header);
  reader.good_end_ = reader.header_.bytes;
  reader.scan(reader.header_.bytes);
  return reader;
}

JournalReader::JournalReader(JournalReader&& other) noexcept
    : fd_(std::exchange(other.fd_, -1)),
      path_(std::move(other.path_)),
      header_(std::move(other.header_)),
      chunks_(std::move(other.chunks_)),
      scanned_to_(other.scanned_to_),
      good_end_(other.good_end_),
      incomplete_tail_(other.incomplete_tail_),
      damaged_(other.damaged_) {}

JournalReader& JournalReader::operator=(JournalReader&& other) noexcept {
  if (this != &other) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = std::exchange(other.fd_, -1);
    path_ = std::move(other.path_);
    header_ = std::move(other.header_);
    chunks_ = std::move(other.chunks_);
    scanned_to_ = other.scanned_to_;
    good_end_ = other.good_end_;
    incomplete_tail_ = other.incomplete_tail_;
    damaged_ = other.damaged_;
  }
  return *this;
}

JournalReader::~JournalReader() {
  if (fd_ >= 0) ::close(fd_);
}

void JournalReader::refresh() {
  // An incomplete tail may have been completed since: look again from the end of the last whole chunk.
  if (incomplete_tail_) {
    incomplete_tail_ = false;
    // Takes back the count the unfinished tail was given. If it is still unfinished, the scan
    // counts it again, so repeated refreshes do not add up.
    if (damaged_ > 0) --damaged_;
    scan(good_end_);
    return;
  }
  scan(scanned_to_);
}

// Tells whether the chunk whose payload runs from `from` to `end` was cut short and overrun by a
// later one; none means its length stands. Say a chunk at 100 claims 1000 payload bytes, so `from`
// is 140 and `end` 1140, but only 300 were written before the next chunk. No header is at 1140,
// the marker is found 300 bytes in, and 440 is returned.
std::optional<std::uint64_t> JournalReader::header_within(std::uint64_t from, std::uint64_t end,
                                                          std::uint64_t size) const {
  if (end + chunk_header_bytes > size) return std::nullopt;  // the file ends there, or almost: nothing to check
  std::array<char, chunk_header_bytes> next{};
  if (read_at(fd_, end, next.data(), next.size()) && parse_chunk_header({next.data(), next.size()}))
    return std::nullopt;
  std::string bytes(static_cast<std::size_t>(end - from), '\0');
  if (!read_at(fd_, from, bytes.data(), bytes.size())) return std::nullopt;
  std::string_view view(bytes);
  for (std::size_t pos = view.find(chunk_magic); pos != std::string_view::npos; pos = view.find(chunk_magic, pos + 1)) {
    // Later matches lie further on still, so none of them could have a whole header before the end
    // of the file.
    if (from + pos + chunk_header_bytes > size) break;
    std::array<char, chunk_header_bytes> candidate{};
    // Read from the file and not from the view, since a header near the view's end can run past
    // it.
    if (read_at(fd_, from + pos, candidate.data(), candidate.size()) &&
        parse_chunk_header({candidate.data(), candidate.size()})) {
      return from + pos;
    }
  }
  return std::nullopt;
}

// Adds the chunks found from `from` on to the index. The size is taken once, so bytes appended
// during the scan wait for the next refresh.
void JournalReader::scan(std::uint64_t from) {
  struct stat st {};
  if (::fstat(fd_, &st) != 0) return;
  const auto size = static_cast<std::uint64_t>(st.st_size);
  std::uint64_t at = from;
  std::array<char, chunk_header_bytes> bytes{};
  while (at + chunk_header_bytes <= size) {
    if (read_at(fd_, at, bytes.data(), bytes.size())) {
      if (auto header = parse_chunk_header({bytes.data(), bytes.size()})) {
        const std::uint64_t end = at + chunk_header_bytes + header->compressed_bytes;
        if (end > size) {
          // A chunk whose bytes are not all there: a writer stopped in the middle of it (or is writing it).
          incomplete_tail_ = true;
          ++damaged_;
          // good_end_ stays at the end of the last whole chunk, and refresh starts from there
          // while the tail is incomplete.
          scanned_to_ = size;
          return;
        }
        // A chunk cut short by a crash, with another written after it, has a header whose length runs into the
        // next chunk: when no header follows where this one says it ends, a header inside its bytes starts the next.
        if (const auto inside = header_within(at + chunk_header_bytes, end, size)) {
          // The cut chunk is counted but not listed, and the scan goes on at the header found
          // inside it.
          ++damaged_;
          at = *inside;
          continue;
        }
        chunks_.push_back({at, *header});
        at = end;
        good_end_ = at;
        continue;
      }
    }
    // Damaged: look for the next header that checks, a block at a time.
    ++damaged_;
    bool found = false;
    std::string block(1 << 16, '\0');
    // Starts one byte on, as the header at `at` has just failed. The stretch was counted once
    // above, however many blocks the search crosses.
    for (std::uint64_t look = at + 1; look + chunk_header_bytes <= size && !found;) {
      const std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(block.size(), size - look));
      if (!read_at(fd_, look, block.data(), want)) break;
      std::string_view view(block.data(), want);
      for (std::size_t pos = view.find(chunk_magic); pos != std::string_view::npos;
           pos = view.find(chunk_magic, pos + 1)) {
        if (pos + chunk_header_bytes > want) break;  // read it with the next block
        if (parse_chunk_header(view.substr(pos, chunk_header_bytes))) {
          at = look + pos;
          found = true;
          break;
        }
      }
      // Blocks overlap by one header, so one that straddles the edge is seen whole in the next. A
      // full block of 65,536 bytes moves the search by 65,496, and a header starting at 65,500
      // then lies at 4. A last piece no longer than a header is stepped over whole, which ends the
      // loop.
      if (!found) look += want > chunk_header_bytes ? want - chunk_header_bytes : want;
    }
    if (!found) {
      // No further header: the rest stays counted as damaged, and the next refresh looks at what
      // is appended after it.
      scanned_to_ = size;
      return;
    }
  }
  // Fewer bytes than a header left: a chunk whose header is not all there yet.
  if (at < size) {
    incomplete_tail_ = true;
    ++damaged_;
    scanned_to_ = size;
    return;
  }
  scanned_to_ = at;
}

namespace {

// The decompressed records of a chunk; none when its bytes do not read or decompress.
std::optional<std::string> decompress_chunk(int fd, const ChunkEntry& entry) {
  std::string compressed(entry.header.compressed_bytes, '\0');
  std::string raw(entry.header.raw_bytes, '\0');
  if (!read_at(fd, entry.offset + chunk_header_bytes, compressed.data(), compressed.size())) return std::nullopt;
  const std::size_t n = ZSTD_decompress(raw.data(), raw.size(), compressed.data(), compressed.size());
  // zstd reports a failed checksum as an error here. A payload that decompresses to fewer bytes
  // than the header promised is refused as well.
  if (ZSTD_isError(n) || n != raw.size()) return std::nullopt;
  return raw;
}

}  // namespace

std::optional<std::vector<Record>> JournalReader::read_chunk(std::size_t index) {
  // An index out of range is the caller's slip and not damage, so it is not counted.
  if (index >= chunks_.size()) return std::nullopt;
  const auto& entry = chunks_[index];
  if (const auto raw = decompress_chunk(fd_, entry)) {
    if (auto records = decode_records(*raw, entry.header.first_time_us, entry.header.records)) return records;
  }
  ++damaged_;
  return std::nullopt;
}

// Being const, this leaves the damage count alone; a chunk that fails here gives none and nothing
// more.
std::optional<std::string> JournalReader::raw_chunk(std::size_t index) const {
  if (index >= chunks_.size()) return std::nullopt;
  return decompress_chunk(fd_, chunks_[index]);
}

bool JournalReader::visit_chunk(std::size_t index, const RecordVisitor& visit) {
  if (index >= chunks_.size()) return false;
  const auto& entry = chunks_[index];
  if (const auto raw = decompress_chunk(fd_, entry)) {
    if (visit_records(*raw, entry.header.first_time_us, entry.header.records, visit)) return true;
  }
  ++damaged_;
  return false;
}

std::optional<std::size_t> JournalReader::seek_chunk(std::int64_t time_us) const {
  if (chunks_.empty()) return std::nullopt;
  // Chunks are in time order; the last one starting at or before the time, then back to its snapshot.
  auto after = std::upper_bound(chunks_.begin(), chunks_.end(), time_us,
                                [](std::int64_t t, const ChunkEntry& c) { return t < c.header.first_time_us; });
  // With chunks starting at 100, 200 and 300, time 250 gives index 1, and a time before 100 gives
  // 0. The walk back then stops at a chunk starting with a snapshot, or at the first chunk
  // whatever it starts with.
  std::size_t index = after == chunks_.begin() ? 0 : static_cast<std::size_t>(after - chunks_.begin()) - 1;
  while (index > 0 && !chunks_[index].header.starts_with_snapshot) --index;
  return index;
}

// The offset is added before rounding down to the day: 03:00 UTC on 2027-01-05 is 22:00 the
// evening before in New York, so the day is 2027-01-04.
std::string new_york_day(std::int64_t unix_us) {
  using namespace std::chrono;
  const sys_time<microseconds> local{microseconds{unix_us + new_york_utc_offset_us(unix_us)}};
  return format_day(year_month_day{floor<days>(local)});
}

// None unless the day has the exact form YYYY-MM-DD and exists. Hour 24 is accepted, so 24:00
// names the midnight that ends the day.
std::optional<std::int64_t> new_york_time(std::string_view day, int hours, int minutes) {
  if (day.size() != 10 || day[4] != '-' || day[7] != '-') return std::nullopt;
  for (const std::size_t i : {0, 1, 2, 3, 5, 6, 8, 9}) {
    if (day[i] < '0' || day[i] > '9') return std::nullopt;
  }
  const int y = std::atoi(std::string(day.substr(0, 4)).c_str());
  const auto m = static_cast<unsigned>(std::atoi(std::string(day.substr(5, 2)).c_str()));
  const auto d = static_cast<unsigned>(std::atoi(std::string(day.substr(8, 2)).c_str()));
  const std::chrono::year_month_day date{std::chrono::year{y}, std::chrono::month{m}, std::chrono::day{d}};
  // 2027-02-30 and the like are no dates.
  if (!date.ok() || hours < 0 || hours > 24 || minutes < 0 || minutes > 59) return std::nullopt;
  const std::int64_t wall =
      std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::sys_days{date}.time_since_epoch()).count() +
      (hours * 60LL + minutes) * 60 * us_per_second;
  // The offset of the instant an EDT reading would give, then the EST reading when that instant is not in
  // daylight time.
  const std::int64_t as_edt = wall + 4 * us_per_hour;
  // 10:00 in July is 14:00 UTC and stays so; in January the offset at 14:00 UTC is five hours, so
  // 15:00 UTC is returned. When clocks go back, a time that occurs twice gets its first, daylight
  // reading. In spring the skipped 02:30 is read as EST, which clocks show as 03:30.
  if (new_york_utc_offset_us(as_edt) == -4 * us_per_hour) return as_edt;
  return wall + 5 * us_per_hour;
}

std::optional<std::filesystem::path> journal_folder() {
  const char* xdg = std::getenv("XDG_DATA_HOME");
  // A relative XDG_DATA_HOME is passed over in favour of HOME, so the folder does not depend on
  // the working directory.
  if (xdg != nullptr && *xdg == '/') return std::filesystem::path(xdg) / "quillmark" / "journal";
  const char* home = std::getenv("HOME");
  if (home == nullptr || *home == '\0') return std::nullopt;
  return std::filesystem::path(home) / ".local" / "share" / "quillmark" / "journal";
}

// One folder for each symbol and one file for each day, such as ABAT/2027-01-04.qmj under the
// journal folder. Nothing is created here.
std::filesystem::path journal_file(const std::filesystem::path& folder, std::string_view symbol, std::string_view day) {
  return folder / std::string(symbol) / (std::string(day) + ".qmj");
}

}  // namespace quillmark::app::journal
