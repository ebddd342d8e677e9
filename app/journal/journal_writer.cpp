/*
 * Takes what a connection receives and appends it, on a thread of its own, to one compressed
 * journal file per New York day. The taps and other callers reach `add`, which copies records into
 * a byte queue; `run` swaps that queue out, unpacks it and passes each record to `take`, which
 * picks the day's file, follows the book and gathers a chunk for `flush`. `mutex_` guards the
 * queue and the flags beside it, while the file, the book and the pending chunk belong to the
 * thread once it runs. File errors end in `stop_journaling`, after which the thread ends and
 * nothing more is taken.
 */
#include "app/journal/journal_writer.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <map>
#include <utility>

#include <quillmark/version.hpp>

#include "src/log.hpp"
#include "src/ws_protocol.hpp"

namespace quillmark::app::journal {
namespace {

namespace fs = std::filesystem;

// Every byte or none: a short write of a regular file is retried; an error gives its text.
std::optional<std::string> write_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const auto n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return std::string(std::strerror(errno));
    // Without this, a write that makes no progress would loop here forever.
    if (n == 0) return std::string("nothing could be written");
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return std::nullopt;
}

// Hands a feed's calls to the writer without keeping it alive: once the writer is gone, `lock`
// gives null and the frames are dropped. Only a tap made with `sessions` records session starts,
// because `take` empties its book on each one and a session of the band feed says nothing about
// the book.
class Tap final : public FeedTap {
 public:
  Tap(std::weak_ptr<JournalWriter> writer, RecordKind frames, bool sessions)
      : writer_(std::move(writer)), frames_(frames), sessions_(sessions) {}
  void on_session() override {
    if (!sessions_) return;
    if (auto writer = writer_.lock()) writer->add(RecordKind::relay_session, {});
  }
  void on_frame(std::string_view text) override {
    if (auto writer = writer_.lock()) writer->add(frames_, text);
  }

 private:
  std::weak_ptr<JournalWriter> writer_;
  RecordKind frames_;
  bool sessions_;
};

}  // namespace

nlohmann::ordered_json journal_status_payload(const JournalStatus& status) {
  return nlohmann::ordered_json{
      {"journaling", status.journaling},
      {"symbol", status.symbol},
      {"file", status.file ? nlohmann::ordered_json(status.file->string()) : nlohmann::ordered_json(nullptr)},
      {"reason", status.reason ? nlohmann::ordered_json(*status.reason) : nlohmann::ordered_json(nullptr)},
      {"failure", status.failure}};
}

// Days are compared as text, which for YYYY-MM-DD names is also their order in time. With a cap of
// 100 and files of 60, 50 and 30 bytes from oldest to newest, the total of 140 drops to 80 once
// the first is removed, and the loop ends there.
bool remove_oldest_days(const fs::path& folder, std::uint64_t cap_bytes, const fs::path& keep) {
  // Every journal file, by its day (the file name), oldest first.
  std::multimap<std::string, std::pair<fs::path, std::uint64_t>> files;
  std::uint64_t total = 0;
  std::error_code ec;
  for (fs::recursive_directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
    if (!it->is_regular_file(ec) || it->path().extension() != ".qmj") continue;
    const auto bytes = it->file_size(ec);
    // A file whose size cannot be read is neither counted nor considered for removal.
    if (ec) continue;
    total += bytes;
    files.emplace(it->path().stem().string(), std::make_pair(it->path(), bytes));
  }
  std::error_code kept_ec;
  for (auto& [day, file] : files) {
    if (total <= cap_bytes) break;
    // Compares the files themselves rather than the paths, so another spelling of the same path
    // still protects the file being written.
    if (fs::equivalent(file.first, keep, kept_ec)) continue;
    // An open replay keeps reading a removed file: its bytes go when it closes it.
    if (fs::remove(file.first, ec)) total -= file.second;
  }
  return total <= cap_bytes;
}

// The writer must be owned by a shared_ptr before a tap is made, since the taps come from
// `weak_from_this`. The start record is queued before the thread exists, so it comes first in the
// journal.
std::shared_ptr<JournalWriter> JournalWriter::start(WriterOptions options, std::string symbol, std::string url,
                                                    StatusSink on_status) {
  auto writer = std::make_shared<JournalWriter>(std::move(options), symbol, std::move(on_status));
  // The replace handler swaps invalid UTF-8 in the symbol or url for a replacement character; the
  // default one would throw.
  const std::string start =
      nlohmann::ordered_json{{"symbol", symbol}, {"url", url}, {"version", build_info::version}}.dump(
          -1, ' ', false, nlohmann::json::error_handler_t::replace);
  writer->add(RecordKind::connection_start, start);
  // The thread holds a plain pointer, not a share: a share would keep the writer alive for as long
  // as its own thread runs. The destructor's `close` joins the thread before the members go.
  writer->thread_ = std::thread([self = writer.get()] { self->run(); });
  return writer;
}

// `book_` reads the member `symbol_`, not the moved-from parameter, which works because `symbol_`
// is declared before it.
JournalWriter::JournalWriter(WriterOptions options, std::string symbol, StatusSink on_status)
    : options_(std::move(options)), symbol_(std::move(symbol)), on_status_(std::move(on_status)), book_(symbol_) {}

JournalWriter::~JournalWriter() { close(); }

std::int64_t JournalWriter::now() const { return options_.now_us ? options_.now_us() : unix_now_us(); }

void JournalWriter::add(RecordKind kind, std::string_view text) {
  const std::int64_t time = now();
  bool wake = false;
  {
    std::lock_guard lock(mutex_);
    if (refusing_ || closing_) return;
    if (queue_.size() + text.size() > options_.queue_bytes) {
      // The record that would overflow is dropped and later ones are refused, but those already
      // queued stay for the thread to write.
      refusing_ = true;
      stop_request_ = StopRequest{"the disk cannot keep up with the feed", true};
      wake = true;
    } else {
      // The thread wakes on its own every `flush_every`; a burst wakes it early.
      const std::size_t before = queue_.size();
      queue(time, kind, text);
      // Notifies only on the add that crosses the threshold. With 4,194,304 chunk bytes, going
      // from 4,194,000 to 4,195,000 wakes the thread; the next add starts above the line and does
      // not.
      wake = before < options_.chunk_bytes && queue_.size() >= options_.chunk_bytes;
    }
  }
  if (wake) wake_.notify_one();
}

std::shared_ptr<FeedTap> JournalWriter::relay_tap() {
  return std::make_shared<Tap>(weak_from_this(), RecordKind::relay_frame, true);
}

std::shared_ptr<FeedTap> JournalWriter::luld_tap() {
  return std::make_shared<Tap>(weak_from_this(), RecordKind::luld_frame, false);
}

bool JournalWriter::journaling() const {
  std::lock_guard lock(mutex_);
  return !refusing_;
}

// The first stop wins: a later reason, or one that follows an overflow, is ignored. The thread
// does the actual stopping, so `journaling` turns false before the file is closed.
void JournalWriter::stop(std::string reason, bool failure) {
  {
    std::lock_guard lock(mutex_);
    if (refusing_) return;
    refusing_ = true;
    stop_request_ = StopRequest{std::move(reason), failure};
  }
  wake_.notify_one();
}

void JournalWriter::close() {
  {
    std::lock_guard lock(mutex_);
    // A repeated close, such as the destructor's after an explicit one, finds `closing_` set and
    // adds no second end record.
    if (!refusing_ && !closing_) queue(now(), RecordKind::connection_end, {});
    closing_ = true;
  }
  wake_.notify_one();
  if (thread_.joinable() && thread_.get_id() != std::this_thread::get_id()) thread_.join();
}

// Packs a record as 8 bytes of time, 1 of kind, 4 of length, then the text, so a 100-byte frame
// takes 113 bytes. `run` unpacks the same offsets; change both together.
void JournalWriter::queue(std::int64_t time, RecordKind kind, std::string_view text) {
  const auto length = static_cast<std::uint32_t>(text.size());
  char head[13];
  std::memcpy(head, &time, 8);
  head[8] = static_cast<char>(kind);
  std::memcpy(head + 9, &length, 4);
  queue_.append(head, sizeof head);
  queue_.append(text);
}

void JournalWriter::run() {
  std::string batch;
  auto next_flush = std::chrono::steady_clock::now() + options_.flush_every;
  for (;;) {
    bool closing = false;
    std::optional<StopRequest> request;
    {
      std::unique_lock lock(mutex_);
      wake_.wait_until(lock, next_flush,
                       [&] { return closing_ || stop_request_ || queue_.size() >= options_.chunk_bytes; });
      // `batch` was cleared but keeps its memory, so the two buffers trade places and the feed
      // tasks wait for a swap, not for the disk.
      batch.swap(queue_);
      // Read under the same lock as the swap: when `closing` is seen, the end record is already in
      // this batch.
      closing = closing_;
      request = std::exchange(stop_request_, std::nullopt);
    }
    // What was queued before a stop is still written.
    for (std::size_t at = 0; at + 13 <= batch.size() && !stopped_;) {
      Record record;
      std::uint32_t length = 0;
      std::memcpy(&record.time_us, batch.data() + at, 8);
      record.kind = static_cast<RecordKind>(batch[at + 8]);
      std::memcpy(&length, batch.data() + at + 9, 4);
      record.text.assign(batch, at + 13, length);
      at += 13 + length;
      take(std::move(record));
    }
    batch.clear();
    const auto now_steady = std::chrono::steady_clock::now();
    // Wakes caused by a full queue do not flush here; `take` has cut chunks by size, and the
    // remainder waits for its time, a close or a stop.
    if (now_steady >= next_flush || closing || request) {
      flush();
      next_flush = now_steady + options_.flush_every;
    }
    if (request) stop_journaling(request->reason, true, request->failure);
    if (closing || stopped_) {
      close_file();
      return;
    }
  }
}

// The day follows the record's receive time, not the time of writing, so records queued before
// midnight still go to the old day's file. `day_` starts empty, so the first record opens the
// first file.
void JournalWriter::take(Record record) {
  const std::string day = new_york_day(record.time_us);
  if (day != day_) {
    flush();
    close_file();
    if (!open_day(day)) return;
    // A new day's file starts where a seek can start.
    next_snapshot_ = record.time_us;
  }
  if (fd_ < 0) return;
  if (record.kind == RecordKind::relay_frame) {
    if (book_live_ && record.time_us >= next_snapshot_) {
      // A snapshot opens its own chunk, so a seek reads from it.
      flush();
      // Taken before the frame below is applied, so it holds the book as the earlier frames left
      // it, under this frame's time. With a session at 0 s and a 10 s interval, a frame at 10.2 s
      // brings the first snapshot and the next is due from 20.2 s.
      const auto snapshot = book_snapshot_text(book_);
      pending_bytes_ += snapshot.size();
      pending_.push_back({record.time_us, RecordKind::book_snapshot, snapshot});
      next_snapshot_ = record.time_us + options_.snapshot_every_us;
    }
  }
  switch (record.kind) {
    case RecordKind::relay_session:
      // The session's first snapshot once it has had time to fill the book.
      book_ = L2Book(symbol_);
      book_live_ = true;
      next_snapshot_ = record.time_us + options_.snapshot_every_us;
      break;
    case RecordKind::relay_frame: {
      // Decoded only to keep `book_` current; the journal gets the text as received.
      auto message = decode_relay_message(parser_, record.text, symbol_);
      if (auto* depth = std::get_if<DepthUpdate>(&message)) {
        book_.apply_update(std::move(*depth));
      } else if (auto* snapshot = std::get_if<SnapshotMessage>(&message)) {
        for (auto& row : snapshot->inserts) book_.apply_update(std::move(row));
      }
      break;
    }
    case RecordKind::connection_end: book_live_ = false; break;
    default: break;
  }
  pending_bytes_ += record.text.size();
  pending_.push_back(std::move(record));
  if (pending_bytes_ >= options_.chunk_bytes) flush();
}

// Opens or continues the day's file in a fixed order: folder, lock, header or repair, size cap,
// status. The lock comes before anything is written or cut, so a file in use by another writer is
// left untouched.
bool JournalWriter::open_day(const std::string& day) {
  day_ = day;
  file_ = journal_file(options_.folder, symbol_, day);
  std::error_code ec;
  fs::create_directories(file_.parent_path(), ec);
  if (ec) {
    stop_journaling("cannot create " + file_.parent_path().string() + ": " + ec.message(), false);
    return false;
  }
  const int fd = ::open(file_.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) {
    stop_journaling("cannot open " + file_.string() + ": " + std::strerror(errno), false);
    return false;
  }
  // One writer per file: a second viewer of the symbol finds it taken.
  if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
    ::close(fd);
    stop_journaling("another Quillmark is journaling " + symbol_ + " into " + file_.string(), false);
    return false;
  }
  // From here `stop_journaling` closes the descriptor, and with it gives up the lock; before this
  // point it has to be closed by hand.
  fd_ = fd;
  const auto end = ::lseek(fd_, 0, SEEK_END);
  file_version_ = format_version;
  if (end == 0) {
    if (auto error = write_all(fd_, encode_file_header(symbol_, day))) {
      stop_journaling("cannot write " + file_.string() + ": " + *error, false);
      return false;
    }
  } else {
    // Go on with the day's file: refuse one from a newer version, cut an incomplete last chunk (a viewer killed
    // while writing it) so the new chunks follow the whole ones.
    auto reader = JournalReader::open(file_);
    if (!reader) {
      stop_journaling(reader.error().message, false);
      return false;
    }
    // A file keeps the version in its header, and `flush` leaves out the kinds that version does
    // not know.
    file_version_ = reader->header().version;
    if (reader->incomplete_tail()) {
      // Truncating does not move the write position. If 700 bytes are cut from a file of
      // 1,000,700, the position stays at 1,000,700, and writing there would leave a gap of 700
      // zero bytes; hence the seek that follows.
      if (::ftruncate(fd_, static_cast<off_t>(reader->good_end())) != 0) {
        stop_journaling("cannot repair " + file_.string() + ": " + std::strerror(errno), false);
        return false;
      }
      log::module("quillmark_gui::journal")
          ->info("Journal {}: cut an incomplete last chunk ({} bytes) before going on", file_.string(),
                 end - static_cast<off_t>(reader->good_end()));
    }
    ::lseek(fd_, 0, SEEK_END);
  }
  if (!remove_oldest_days(options_.folder, options_.cap_bytes, file_)) {
    stop_journaling("the journal folder " + options_.folder.string() + " is over its size cap", false);
    return false;
  }
  // Sent for each day's file opened, on the writer thread and without `mutex_` held, so the sink
  // may call `journaling`.
  if (on_status_) on_status_({true, symbol_, file_, std::nullopt, false});
  return true;
}

bool JournalWriter::flush() {
  // A file begun by an older version gets only the kinds that version reads.
  if (file_version_ < 2) std::erase_if(pending_, [](const Record& r) { return r.kind == RecordKind::delta_reset; });
  if (pending_.empty() || fd_ < 0) {
    pending_.clear();
    pending_bytes_ = 0;
    return true;
  }
  const std::string chunk = encode_chunk(pending_);
  // Emptied before the write, so the chunk is not tried again if it fails.
  pending_.clear();
  pending_bytes_ = 0;
  if (auto error = write_all(fd_, chunk)) {
    stop_journaling("cannot write " + file_.string() + ": " + *error, false);
    return false;
  }
  written_since_cap_check_ += chunk.size();
  // Checking the cap walks the whole folder, so it is repeated only after each 64 MiB written;
  // between checks the folder may grow past its cap by about that much.
  if (written_since_cap_check_ >= (64u << 20)) {
    written_since_cap_check_ = 0;
    if (!remove_oldest_days(options_.folder, options_.cap_bytes, file_)) {
      stop_journaling("the journal folder " + options_.folder.string() + " is over its size cap", false);
      return false;
    }
  }
  return true;
}

void JournalWriter::close_file() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
}

// Ends journaling once; later calls return at the first line. With `write_pending` it flushes
// first, and a failing flush comes back here with `write_pending` false, so the two do not recurse
// further and the write error is the reason reported.
void JournalWriter::stop_journaling(const std::string& reason, bool write_pending, bool failure) {
  if (stopped_) return;
  if (write_pending && !flush()) return;  // a failed write has stopped it already
  stopped_ = true;
  {
    std::lock_guard lock(mutex_);
    refusing_ = true;
    queue_.clear();
  }
  pending_.clear();
  pending_bytes_ = 0;
  close_file();
  const auto logger = log::module("quillmark_gui::journal");
  if (failure) {
    logger->warn("Journal of {} stopped: {}; the live view goes on without it", symbol_, reason);
  } else {
    logger->info("Journal of {} stopped: {}", symbol_, reason);
  }
  if (on_status_) on_status_({false, symbol_, file_.empty() ? std::nullopt : std::optional(file_), reason, failure});
}

}  // namespace quillmark::app::journal
