#pragma once
// The journal's writer: what one connection receives, handed over by its feed tasks without waiting and written on a
// thread of its own, so a slow or full disk never slows the live feed; it stops journaling instead, and says so.

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>
#include <simdjson.h>

#include "app/journal/journal_format.hpp"
#include "src/book.hpp"
#include "src/feed_tap.hpp"

namespace quillmark::app::journal {

/// The journal folder's size cap unless the settings give another: 2 GiB.
inline constexpr std::uint64_t default_cap_mib = 2048;

/// Whether a connection is being journaled, and if not, why: the "journal-status" event.
struct JournalStatus {
  bool journaling = false;
  std::string symbol;
  std::optional<std::filesystem::path> file;  ///< the file written (or that was written)
  std::optional<std::string> reason;          ///< why journaling stopped or never started
  bool failure = false;                       ///< it stopped for a fault (not the user's switch)

  bool operator==(const JournalStatus&) const = default;
};

/// {"journaling":…,"symbol":…,"file":…|null,"reason":…|null,"failure":…}.
nlohmann::ordered_json journal_status_payload(const JournalStatus& status);

/// How a writer works; tests shorten the pauses and bring their own clock.
struct WriterOptions {
  std::filesystem::path folder;  ///< `journal_folder()` in the program
  std::uint64_t cap_bytes = default_cap_mib << 20;
  std::size_t queue_bytes = 64u << 20;          ///< frames waiting for the disk; more stops journaling
  std::chrono::milliseconds flush_every{500};   ///< a chunk goes to disk at least this often
  std::int64_t snapshot_every_us = 10'000'000;  ///< a book snapshot at least this often (receive time)
  std::size_t chunk_bytes = 4u << 20;           ///< a chunk goes to disk once its records reach this size
  std::function<std::int64_t()> now_us;         ///< the receive clock; none: the system clock
};

/// Removes whole days of journal files under `folder`, oldest day first (all symbols of it), until the files
/// left take at most `cap_bytes`; `keep` (the file being written) is never removed. Returns whether the files
/// left fit the cap. Files it cannot remove are left, and counted as they are.
bool remove_oldest_days(const std::filesystem::path& folder, std::uint64_t cap_bytes,
                        const std::filesystem::path& keep);

/// The writer of one connection: records handed to it from any thread are queued (never waited for) and written
/// on its own thread to the symbol's file of the New York day of their receive time, in chunks of at most
/// `flush_every`, with a snapshot of the book (kept from the relay frames it is given) at least every
/// `snapshot_every_us`. It stops journaling — once, telling `on_status` and logging one WARN line — when the queue
/// overflows, a write fails (the disk full), the file is another program's (a second viewer of the symbol) or from
/// a newer version, or the folder is over its cap with nothing older left to remove.
class JournalWriter : public std::enable_shared_from_this<JournalWriter> {
 public:
  using StatusSink = std::function<void(const JournalStatus&)>;

  /// Starts the writer thread for `symbol` and records the connection's start (`url` already masked). Tells
  /// `on_status` whether journaling runs. Any thread.
  static std::shared_ptr<JournalWriter> start(WriterOptions options, std::string symbol, std::string url,
                                              StatusSink on_status);

  ~JournalWriter();
  JournalWriter(const JournalWriter&) = delete;
  JournalWriter& operator=(const JournalWriter&) = delete;

  /// Hands one record over, timed now. Never waits for the disk. Any thread.
  void add(RecordKind kind, std::string_view text);

  /// The taps the feed tasks are given: the relay's frames and sessions, the LULD feed's frames.
  [[nodiscard]] std::shared_ptr<FeedTap> relay_tap();
  [[nodiscard]] std::shared_ptr<FeedTap> luld_tap();

  /// Records the connection's end, writes what is queued and closes the file; returns when the thread has ended.
  /// Waits for the disk (a chunk's worth of it): call it where that may wait. Any thread but the writer's.
  void close();

  /// Whether records are still being journaled.
  [[nodiscard]] bool journaling() const;

  /// Stops journaling for `reason`: what is queued is still written. `failure`: a fault, told with a WARN line
  /// (the queue's overflow says so itself); otherwise the user's switch, told with an INFO line. Any thread.
  void stop(std::string reason, bool failure = false);

  JournalWriter(WriterOptions options, std::string symbol, StatusSink on_status);

 private:
  void run();
  // Writer thread only.
  void take(Record record);
  void queue(std::int64_t time, RecordKind kind, std::string_view text);  // mutex_ held
  bool open_day(const std::string& day);
  bool flush();
  void close_file();
  void stop_journaling(const std::string& reason, bool write_pending, bool failure = true);
  std::int64_t now() const;

  WriterOptions options_;
  std::string symbol_;
  StatusSink on_status_;

  mutable std::mutex mutex_;
  std::condition_variable wake_;
  // Records handed over and not yet taken, back to back (time, kind, length, text): one copy into a buffer that
  // is reused, never an allocation per frame. Guarded by mutex_, like the four below.
  std::string queue_;
  bool closing_ = false;
  bool refusing_ = false;  // records are no longer taken
  struct StopRequest {
    std::string reason;
    bool failure = false;
  };
  std::optional<StopRequest> stop_request_;  // a stop asked for by the queue or the settings, for the thread
  std::thread thread_;

  // The writer thread's own.
  int fd_ = -1;
  std::string day_;
  std::filesystem::path file_;
  std::uint32_t file_version_ = format_version;  // of the day's file: records it does not know stay out of it
  std::vector<Record> pending_;
  std::size_t pending_bytes_ = 0;
  std::uint64_t written_since_cap_check_ = 0;
  L2Book book_;
  bool book_live_ = false;  // a relay session has begun, so snapshots mean something
  std::int64_t next_snapshot_ = 0;
  bool stopped_ = false;
  simdjson::dom::parser parser_;
};

}  // namespace quillmark::app::journal
