// The journal's storage, measured: three ways of keeping the same recorded feed on disk, side by side.
//
//   zstd-chunks    the journal's own format: records gathered for a second, compressed with zstd as one chunk
//                  with a header (times, lengths, a check) and appended to a file; the headers are the index
//   sqlite-rows    SQLite in WAL mode, one row per record (time, kind, text), a transaction per second, an
//                  index on time
//   sqlite-blocks  SQLite in WAL mode, one row per second of records compressed with zstd like a chunk, an
//                  index on the block's first time
//
// For each: the writer's CPU at the recording's own rate (50,000 depth msgs/s for the recording scripts/bench
// makes), bytes per record on disk, the time to seek into a 6.5-hour day at 1,000 msgs/s (find the snapshot at or
// before a random moment, read up to the moment, decode every frame into a book), with the file in the page
// cache and out of it, and what is left after the writer is killed with SIGKILL while it writes at 50,000 msgs/s.
//
// quillmark-journal-store RECORDING.jsonl [--folder DIR] [--day-hours 6.5] [--day-rate 1000] [--only NAME]
//                         [--restore-only yes] [--restore-minutes M]
// Last, the restore of a connect: M minutes (35) of a 1,000 msgs/s journal rebuilt into the last 30 minutes of chart
// beats, prints and volume, and the session's volume at each price and delta from the day's start.
// Release build only. It writes a few GB into DIR (default: a folder under /tmp) and removes them.

#include <fcntl.h>
#include <signal.h>
#include <sqlite3.h>
#include <sys/mman.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <random>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>
#include <simdjson.h>
#include <zstd.h>

#include "app/journal/journal_format.hpp"
#include "app/journal/restore.hpp"
#include "src/book.hpp"
#include "src/ws_protocol.hpp"

namespace {

using namespace quillmark;
using namespace quillmark::app::journal;
namespace fs = std::filesystem;
using SteadyClock = std::chrono::steady_clock;

constexpr std::int64_t us = 1'000'000;
constexpr std::int64_t snapshot_every_us = 10 * us;
constexpr std::int64_t chunk_every_us = 1 * us;

double thread_cpu_seconds() {
  timespec t{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}

double seconds_since(SteadyClock::time_point start) {
  return std::chrono::duration<double>(SteadyClock::now() - start).count();
}

// --- the candidates ------------------------------------------------------------------------------------------

class Store {
 public:
  virtual ~Store() = default;
  virtual const char* name() const = 0;
  virtual void create(const fs::path& path) = 0;
  // Records come in time order; a snapshot record starts a new second's batch.
  virtual void add(const Record& record) = 0;
  // Puts what is gathered on disk (the writer does this once a second).
  virtual void flush() = 0;
  virtual void close() = 0;
  // Opens for reading; returns the records from the snapshot at or before `time_us` up to `time_us`.
  virtual void open(const fs::path& path) = 0;
  virtual std::vector<Record> seek(std::int64_t time_us) = 0;
  virtual std::size_t count_all() = 0;
  virtual std::vector<fs::path> files(const fs::path& path) const { return {path}; }
};

class ChunkStore final : public Store {
 public:
  const char* name() const override { return "zstd-chunks"; }
  void create(const fs::path& path) override {
    fd_ = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd_ < 0) throw std::runtime_error("cannot create " + path.string());
    write_all(encode_file_header("ABAT", "2027-01-04"));
  }
  void add(const Record& record) override {
    if (record.kind == RecordKind::book_snapshot && !pending_.empty()) flush();
    pending_.push_back(record);
  }
  void flush() override {
    if (pending_.empty()) return;
    write_all(encode_chunk(pending_));
    pending_.clear();
  }
  void close() override {
    flush();
    ::close(fd_);
    fd_ = -1;
  }
  void open(const fs::path& path) override {
    auto reader = JournalReader::open(path);
    if (!reader) throw std::runtime_error(reader.error().message);
    reader_.emplace(std::move(*reader));
  }
  std::vector<Record> seek(std::int64_t time_us) override {
    std::vector<Record> out;
    const auto start = reader_->seek_chunk(time_us);
    for (std::size_t i = start.value_or(0); i < reader_->chunks().size(); ++i) {
      if (reader_->chunks()[i].header.first_time_us > time_us) break;
      auto records = reader_->read_chunk(i);
      if (!records) continue;
      for (auto& r : *records) {
        if (r.time_us > time_us) return out;
        out.push_back(std::move(r));
      }
    }
    return out;
  }
  std::size_t count_all() override {
    std::size_t n = 0;
    for (const auto& c : reader_->chunks()) n += c.header.records;
    return n;
  }

 private:
  void write_all(const std::string& bytes) {
    std::size_t done = 0;
    while (done < bytes.size()) {
      const auto n = ::write(fd_, bytes.data() + done, bytes.size() - done);
      if (n <= 0) throw std::runtime_error("write failed");
      done += static_cast<std::size_t>(n);
    }
  }
  int fd_ = -1;
  std::vector<Record> pending_;
  std::optional<JournalReader> reader_;
};

void check(int rc, sqlite3* db, const char* what) {
  if (rc != SQLITE_OK && rc != SQLITE_DONE && rc != SQLITE_ROW) {
    throw std::runtime_error(std::string(what) + ": " + sqlite3_errmsg(db));
  }
}

class SqliteBase : public Store {
 public:
  ~SqliteBase() override { close_db(); }
  std::vector<fs::path> files(const fs::path& path) const override {
    return {path, fs::path(path.string() + "-wal"), fs::path(path.string() + "-shm")};
  }

 protected:
  void open_db(const fs::path& path, bool fresh) {
    if (fresh) {
      for (const auto& f : files(path)) fs::remove(f);
    }
    check(sqlite3_open(path.c_str(), &db_), db_, "open");
    exec("PRAGMA journal_mode=WAL");
    exec("PRAGMA synchronous=NORMAL");
  }
  void close_db() {
    for (auto* s : statements_) sqlite3_finalize(s);
    statements_.clear();
    if (db_ != nullptr) sqlite3_close(db_);
    db_ = nullptr;
  }
  void exec(const char* sql) { check(sqlite3_exec(db_, sql, nullptr, nullptr, nullptr), db_, sql); }
  sqlite3_stmt* prepare(const char* sql) {
    sqlite3_stmt* s = nullptr;
    check(sqlite3_prepare_v2(db_, sql, -1, &s, nullptr), db_, sql);
    statements_.push_back(s);
    return s;
  }
  sqlite3* db_ = nullptr;
  std::vector<sqlite3_stmt*> statements_;
};

class SqliteRows final : public SqliteBase {
 public:
  const char* name() const override { return "sqlite-rows"; }
  void create(const fs::path& path) override {
    open_db(path, true);
    exec("CREATE TABLE records (t INTEGER NOT NULL, kind INTEGER NOT NULL, body BLOB NOT NULL)");
    exec("CREATE INDEX records_t ON records (t)");
    exec("CREATE INDEX snapshots_t ON records (t) WHERE kind = 6");
    insert_ = prepare("INSERT INTO records (t, kind, body) VALUES (?, ?, ?)");
    exec("BEGIN");
  }
  void add(const Record& r) override {
    sqlite3_bind_int64(insert_, 1, r.time_us);
    sqlite3_bind_int(insert_, 2, static_cast<int>(r.kind));
    sqlite3_bind_blob(insert_, 3, r.text.data(), static_cast<int>(r.text.size()), SQLITE_STATIC);
    check(sqlite3_step(insert_), db_, "insert");
    sqlite3_reset(insert_);
  }
  void flush() override {
    exec("COMMIT");
    exec("BEGIN");
  }
  void close() override {
    exec("COMMIT");
    exec("PRAGMA wal_checkpoint(TRUNCATE)");
    close_db();
  }
  void open(const fs::path& path) override {
    open_db(path, false);
    snapshot_ = prepare("SELECT max(t) FROM records WHERE kind = 6 AND t <= ?");
    range_ = prepare("SELECT t, kind, body FROM records WHERE t >= ? AND t <= ? ORDER BY t, rowid");
  }
  std::vector<Record> seek(std::int64_t time_us) override {
    sqlite3_bind_int64(snapshot_, 1, time_us);
    std::int64_t from = 0;
    if (sqlite3_step(snapshot_) == SQLITE_ROW) from = sqlite3_column_int64(snapshot_, 0);
    sqlite3_reset(snapshot_);
    std::vector<Record> out;
    sqlite3_bind_int64(range_, 1, from);
    sqlite3_bind_int64(range_, 2, time_us);
    while (sqlite3_step(range_) == SQLITE_ROW) {
      const auto* body = static_cast<const char*>(sqlite3_column_blob(range_, 2));
      out.push_back({sqlite3_column_int64(range_, 0), static_cast<RecordKind>(sqlite3_column_int(range_, 1)),
                     std::string(body, static_cast<std::size_t>(sqlite3_column_bytes(range_, 2)))});
    }
    sqlite3_reset(range_);
    return out;
  }
  std::size_t count_all() override {
    auto* s = prepare("SELECT count(*) FROM records");
    sqlite3_step(s);
    return static_cast<std::size_t>(sqlite3_column_int64(s, 0));
  }

 private:
  sqlite3_stmt* insert_ = nullptr;
  sqlite3_stmt* snapshot_ = nullptr;
  sqlite3_stmt* range_ = nullptr;
};

class SqliteBlocks final : public SqliteBase {
 public:
  const char* name() const override { return "sqlite-blocks"; }
  void create(const fs::path& path) override {
    open_db(path, true);
    exec(
        "CREATE TABLE blocks (first_t INTEGER NOT NULL, last_t INTEGER NOT NULL, snapshot INTEGER NOT NULL, "
        "records INTEGER NOT NULL, raw_bytes INTEGER NOT NULL, data BLOB NOT NULL)");
    exec("CREATE INDEX blocks_t ON blocks (first_t)");
    insert_ =
        prepare("INSERT INTO blocks (first_t, last_t, snapshot, records, raw_bytes, data) VALUES (?, ?, ?, ?, ?, ?)");
  }
  void add(const Record& record) override {
    if (record.kind == RecordKind::book_snapshot && !pending_.empty()) flush();
    pending_.push_back(record);
  }
  void flush() override {
    if (pending_.empty()) return;
    // The same bytes a chunk holds, its header aside: the table's columns say the rest.
    const std::string chunk = encode_chunk(pending_);
    const auto header = parse_chunk_header(chunk);
    sqlite3_bind_int64(insert_, 1, header->first_time_us);
    sqlite3_bind_int64(insert_, 2, header->last_time_us);
    sqlite3_bind_int(insert_, 3, header->starts_with_snapshot ? 1 : 0);
    sqlite3_bind_int(insert_, 4, static_cast<int>(header->records));
    sqlite3_bind_int(insert_, 5, static_cast<int>(header->raw_bytes));
    sqlite3_bind_blob(insert_, 6, chunk.data() + chunk_header_bytes, static_cast<int>(header->compressed_bytes),
                      SQLITE_STATIC);
    check(sqlite3_step(insert_), db_, "insert");
    sqlite3_reset(insert_);
    pending_.clear();
  }
  void close() override {
    flush();
    exec("PRAGMA wal_checkpoint(TRUNCATE)");
    close_db();
  }
  void open(const fs::path& path) override {
    open_db(path, false);
    start_ = prepare("SELECT max(first_t) FROM blocks WHERE snapshot = 1 AND first_t <= ?");
    range_ = prepare(
        "SELECT first_t, records, raw_bytes, data FROM blocks WHERE first_t >= ? AND first_t <= ? ORDER BY first_t");
  }
  std::vector<Record> seek(std::int64_t time_us) override {
    sqlite3_bind_int64(start_, 1, time_us);
    std::int64_t from = 0;
    if (sqlite3_step(start_) == SQLITE_ROW) from = sqlite3_column_int64(start_, 0);
    sqlite3_reset(start_);
    std::vector<Record> out;
    sqlite3_bind_int64(range_, 1, from);
    sqlite3_bind_int64(range_, 2, time_us);
    while (sqlite3_step(range_) == SQLITE_ROW) {
      std::string raw(static_cast<std::size_t>(sqlite3_column_int64(range_, 2)), '\0');
      ZSTD_decompress(raw.data(), raw.size(), sqlite3_column_blob(range_, 3),
                      static_cast<std::size_t>(sqlite3_column_bytes(range_, 3)));
      auto records = decode_records(raw, sqlite3_column_int64(range_, 0),
                                    static_cast<std::uint32_t>(sqlite3_column_int64(range_, 1)));
      if (!records) continue;
      for (auto& r : *records) {
        if (r.time_us > time_us) break;
        out.push_back(std::move(r));
      }
    }
    sqlite3_reset(range_);
    return out;
  }
  std::size_t count_all() override {
    auto* s = prepare("SELECT coalesce(sum(records), 0) FROM blocks");
    sqlite3_step(s);
    return static_cast<std::size_t>(sqlite3_column_int64(s, 0));
  }

 private:
  std::vector<Record> pending_;
  sqlite3_stmt* insert_ = nullptr;
  sqlite3_stmt* start_ = nullptr;
  sqlite3_stmt* range_ = nullptr;
};

std::unique_ptr<Store> make_store(const std::string& name) {
  if (name == "zstd-chunks") return std::make_unique<ChunkStore>();
  if (name == "sqlite-rows") return std::make_unique<SqliteRows>();
  return std::make_unique<SqliteBlocks>();
}

// --- the data ------------------------------------------------------------------------------------------------

struct Frame {
  std::int64_t t_us;
  std::string text;
};

std::vector<Frame> read_frames(const std::string& path) {
  std::ifstream in(path);
  if (!in) throw std::runtime_error("cannot read " + path);
  std::vector<Frame> frames;
  std::string line;
  while (std::getline(in, line)) {
    if (line.empty()) continue;
    const auto json = nlohmann::json::parse(line);
    if (json.at("path").get<std::string>() != "/api/ws/l2") continue;
    frames.push_back({static_cast<std::int64_t>(json.at("t").get<double>() * 1e6), json.at("text").get<std::string>()});
  }
  return frames;
}

// The records a journal of `frames` holds: the session start, the frames at their times from `base_us` on (their
// times stretched by `stretch`), a book snapshot every 10 s (made here, as the writer makes them), repeated
// `rounds` times end to end.
class DayMaker {
 public:
  DayMaker(const std::vector<Frame>& frames, std::int64_t base_us, double stretch)
      : frames_(frames), base_(base_us), stretch_(stretch), book_("ABAT") {
    span_ = static_cast<std::int64_t>(static_cast<double>(frames.back().t_us) * stretch) + 1;
  }

  template <class Sink>
  void make(int rounds, Sink sink) {
    sink(Record{base_, RecordKind::relay_session, ""});
    std::int64_t next_snapshot = base_ + snapshot_every_us;
    for (int round = 0; round < rounds; ++round) {
      const std::int64_t offset = base_ + round * span_;
      for (const auto& f : frames_) {
        const std::int64_t t = offset + static_cast<std::int64_t>(static_cast<double>(f.t_us) * stretch_);
        if (t >= next_snapshot) {
          sink(Record{t, RecordKind::book_snapshot, book_snapshot_text(book_)});
          next_snapshot += snapshot_every_us * ((t - next_snapshot) / snapshot_every_us + 1);
        }
        apply(f.text);
        sink(Record{t, RecordKind::relay_frame, f.text});
      }
    }
  }

 private:
  void apply(std::string_view text) {
    auto message = decode_relay_message(parser_, text, "ABAT");
    if (auto* depth = std::get_if<DepthUpdate>(&message)) {
      book_.apply_update(std::move(*depth));
    } else if (auto* snapshot = std::get_if<SnapshotMessage>(&message)) {
      for (auto& row : snapshot->inserts) book_.apply_update(std::move(row));
    }
  }

  const std::vector<Frame>& frames_;
  std::int64_t base_;
  double stretch_;
  std::int64_t span_ = 0;
  L2Book book_;
  simdjson::dom::parser parser_;
};

// Rebuilds the book from what a seek read: the snapshot, then every frame after it.
std::size_t rebuild(const std::vector<Record>& records) {
  simdjson::dom::parser parser;
  L2Book book("ABAT");
  for (const auto& r : records) {
    if (r.kind != RecordKind::relay_frame && r.kind != RecordKind::book_snapshot) continue;
    auto message = decode_relay_message(parser, r.text, "ABAT");
    if (auto* depth = std::get_if<DepthUpdate>(&message)) {
      book.apply_update(std::move(*depth));
    } else if (auto* snapshot = std::get_if<SnapshotMessage>(&message)) {
      for (auto& row : snapshot->inserts) book.apply_update(std::move(row));
    }
  }
  return book.bids().size() + book.asks().size();
}

std::uint64_t bytes_on_disk(const Store& store, const fs::path& path) {
  std::uint64_t total = 0;
  for (const auto& f : store.files(path)) {
    std::error_code ec;
    const auto n = fs::file_size(f, ec);
    if (!ec) total += n;
  }
  return total;
}

void drop_from_cache(const Store& store, const fs::path& path) {
  for (const auto& f : store.files(path)) {
    const int fd = ::open(f.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) continue;
    ::fdatasync(fd);
    ::posix_fadvise(fd, 0, 0, POSIX_FADV_DONTNEED);
    ::close(fd);
  }
}

// --- the measurements ----------------------------------------------------------------------------------------

// Writes the recording once, as fast as it goes, flushing once per second of record time: CPU per second of feed.
void measure_write(const std::string& name, const std::vector<Frame>& frames, const fs::path& folder) {
  // The records are made first (the snapshot's book upkeep is the same for every candidate and measured apart).
  std::vector<Record> records;
  DayMaker maker(frames, 1'799'000'000LL * us, 1.0);
  const double upkeep_start = thread_cpu_seconds();
  maker.make(1, [&](Record r) { records.push_back(std::move(r)); });
  const double upkeep = thread_cpu_seconds() - upkeep_start;
  const double feed_seconds = static_cast<double>(frames.back().t_us) / 1e6;
  const double rate = static_cast<double>(frames.size()) / feed_seconds;

  auto store = make_store(name);
  const fs::path path = folder / (name + "-write");
  const double cpu_start = thread_cpu_seconds();
  const auto wall_start = SteadyClock::now();
  store->create(path);
  std::int64_t next_flush = records.front().time_us + chunk_every_us;
  for (const auto& r : records) {
    if (r.time_us >= next_flush) {
      store->flush();
      next_flush = r.time_us + chunk_every_us;
    }
    store->add(r);
  }
  store->close();
  const double cpu = thread_cpu_seconds() - cpu_start;
  const double wall = seconds_since(wall_start);
  const auto bytes = bytes_on_disk(*store, path);
  std::printf(
      "%-14s write: %zu records (%.0f msgs/s over %.1f s of feed): CPU %.2f s = %.1f %% of a core at that rate "
      "(wall %.2f s); %.2f bytes per record on disk (%.1f MB); book upkeep for snapshots %.1f %% of a core\n",
      name.c_str(), records.size(), rate, feed_seconds, cpu, 100.0 * cpu / feed_seconds, wall,
      static_cast<double>(bytes) / static_cast<double>(records.size()), static_cast<double>(bytes) / 1e6,
      100.0 * upkeep / feed_seconds);
  for (const auto& f : store->files(path)) fs::remove(f);
}

// A day of `hours` at `rate` msgs/s made from the recording (its times stretched), then 20 seeks to random moments.
void measure_seek(const std::string& name, const std::vector<Frame>& frames, const fs::path& folder, double hours,
                  double rate) {
  const double recorded_rate = static_cast<double>(frames.size()) / (static_cast<double>(frames.back().t_us) / 1e6);
  const double stretch = recorded_rate / rate;
  const double round_seconds = static_cast<double>(frames.back().t_us) * stretch / 1e6;
  const int rounds = static_cast<int>(hours * 3600.0 / round_seconds + 0.999);
  const std::int64_t base = 1'799'000'000LL * us;

  auto store = make_store(name);
  const fs::path path = folder / (name + "-day");
  const auto build_start = SteadyClock::now();
  store->create(path);
  std::size_t count = 0;
  std::int64_t last = base;
  std::int64_t next_flush = base + chunk_every_us;
  DayMaker maker(frames, base, stretch);
  maker.make(rounds, [&](Record r) {
    if (r.time_us >= next_flush) {
      store->flush();
      next_flush = r.time_us + chunk_every_us;
    }
    last = r.time_us;
    store->add(r);
    ++count;
  });
  store->close();
  const double build = seconds_since(build_start);
  const auto bytes = bytes_on_disk(*store, path);

  std::mt19937_64 random(7);
  std::uniform_int_distribution<std::int64_t> moment(base, last);
  std::vector<double> warm;
  std::vector<double> cold;
  std::size_t rows = 0;
  for (int i = 0; i < 20; ++i) {
    const std::int64_t t = moment(random);
    for (const bool in_cache : {false, true}) {
      if (!in_cache) drop_from_cache(*store, path);
      auto reader = make_store(name);
      const auto start = SteadyClock::now();
      reader->open(path);
      rows += rebuild(reader->seek(t));
      (in_cache ? warm : cold).push_back(seconds_since(start) * 1e3);
    }
  }
  std::sort(warm.begin(), warm.end());
  std::sort(cold.begin(), cold.end());
  std::printf(
      "%-14s seek: a %.1f h day at %.0f msgs/s (%zu records, %.0f MB, %.2f bytes per record, built in %.0f s): "
      "open + seek + rebuild the book, median %.1f ms, worst %.1f ms in the page cache; median %.1f ms, worst "
      "%.1f ms out of it (%zu rows rebuilt)\n",
      name.c_str(), static_cast<double>(last - base) / 3.6e9, rate, count, static_cast<double>(bytes) / 1e6,
      static_cast<double>(bytes) / static_cast<double>(count), build, warm[warm.size() / 2], warm.back(),
      cold[cold.size() / 2], cold.back(), rows);
  for (const auto& f : store->files(path)) fs::remove(f);
}

// A writer paced at the recording's rate, flushing once a second of wall time, killed with SIGKILL after 3 s.
void measure_kill(const std::string& name, const std::vector<Frame>& frames, const fs::path& folder) {
  auto* handed = static_cast<std::atomic<std::uint64_t>*>(
      mmap(nullptr, sizeof(std::atomic<std::uint64_t>), PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0));
  new (handed) std::atomic<std::uint64_t>(0);
  const fs::path path = folder / (name + "-kill");
  std::vector<Record> records;
  DayMaker maker(frames, 1'799'000'000LL * us, 1.0);
  maker.make(1, [&](Record r) { records.push_back(std::move(r)); });

  const pid_t child = fork();
  if (child == 0) {
    auto store = make_store(name);
    store->create(path);
    const auto start = SteadyClock::now();
    auto next_flush = start + std::chrono::seconds(1);
    const std::int64_t t0 = records.front().time_us;
    for (std::size_t i = 0; i < records.size(); ++i) {
      // Keep to the recording's pace.
      const auto due = start + std::chrono::microseconds(records[i].time_us - t0);
      if (i % 500 == 0) std::this_thread::sleep_until(due);
      if (SteadyClock::now() >= next_flush) {
        store->flush();
        next_flush += std::chrono::seconds(1);
      }
      store->add(records[i]);
      handed->store(i + 1, std::memory_order_relaxed);
    }
    _exit(0);
  }
  std::this_thread::sleep_for(std::chrono::seconds(3));
  ::kill(child, SIGKILL);
  ::waitpid(child, nullptr, 0);
  const std::uint64_t sent = handed->load();

  auto store = make_store(name);
  const auto start = SteadyClock::now();
  store->open(path);
  const std::size_t kept = store->count_all();
  const double open_ms = seconds_since(start) * 1e3;
  const double rate = static_cast<double>(records.size()) / (static_cast<double>(frames.back().t_us) / 1e6);
  std::printf(
      "%-14s kill -9 after 3 s at %.0f msgs/s: %zu of %llu records kept, %llu lost = %.2f s of feed; opening it "
      "afterwards took %.1f ms\n",
      name.c_str(), rate, kept, static_cast<unsigned long long>(sent),
      static_cast<unsigned long long>(sent > kept ? sent - kept : 0),
      static_cast<double>(sent > kept ? sent - kept : 0) / rate, open_ms);
  store.reset();
  for (const auto& f : make_store(name)->files(path)) fs::remove(f);
  munmap(handed, sizeof(std::atomic<std::uint64_t>));
}

// The picture after a restart: `minutes` of a `rate` msgs/s feed journaled (at least), then rebuilt as a connect
// does it (the last 30 minutes as chart beats, the session's volume at each price and the delta from the day's
// start), five times; the file in the page cache.
void measure_restore(const std::vector<Frame>& frames, const fs::path& folder, double rate, double minutes) {
  const double recorded_rate = static_cast<double>(frames.size()) / (static_cast<double>(frames.back().t_us) / 1e6);
  const double stretch = recorded_rate / rate;
  const double round_seconds = static_cast<double>(frames.back().t_us) * stretch / 1e6;
  const int rounds = static_cast<int>(minutes * 60 / round_seconds + 0.999);
  const std::int64_t base = 1'799'074'800LL * us;  // 10:00 New York
  const fs::path path = journal_file(folder, "ABAT", new_york_day(base));
  fs::create_directories(path.parent_path());
  ChunkStore store;
  store.create(path);
  std::int64_t last = base;
  std::int64_t next_flush = base + chunk_every_us;
  std::size_t count = 0;
  store.add(Record{base, RecordKind::connection_start, "{}"});
  DayMaker maker(frames, base, stretch);
  maker.make(rounds, [&](Record r) {
    if (r.time_us >= next_flush) {
      store.flush();
      next_flush = r.time_us + chunk_every_us;
    }
    last = r.time_us;
    store.add(r);
    ++count;
  });
  store.close();
  std::vector<double> times;
  std::size_t beats = 0;
  std::size_t prices = 0;
  for (int i = 0; i < 5; ++i) {
    const auto start = SteadyClock::now();
    auto restored = app::journal::restore_picture(folder, "ABAT", last + 1);
    times.push_back(seconds_since(start) * 1e3);
    if (restored && *restored) {
      beats = (**restored).columns.size();
      prices = (**restored).session.size();
    }
  }
  std::sort(times.begin(), times.end());
  std::printf(
      "restore: %.0f minutes at %.0f msgs/s journaled (%zu records); the last 30 minutes rebuilt (%zu chart beats), "
      "the session's volume at %zu prices, in median %.0f ms, worst %.0f ms of 5\n",
      static_cast<double>(last - base) / 60e6, rate, count, beats, prices, times[times.size() / 2], times.back());
  fs::remove_all(folder / "ABAT");
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(
        stderr,
        "usage: %s RECORDING.jsonl [--folder DIR] [--day-hours H] [--day-rate R] [--only NAME] [--restore-only yes] "
        "[--restore-minutes M]\n",
        argv[0]);
    return 2;
  }
  fs::path folder = fs::temp_directory_path() / ("quillmark-journal-store-" + std::to_string(::getpid()));
  double hours = 6.5;
  double rate = 1000;
  std::vector<std::string> names{"zstd-chunks", "sqlite-blocks", "sqlite-rows"};
  bool restore_only = false;
  double restore_minutes = 35;
  for (int i = 2; i + 1 < argc; i += 2) {
    const std::string option = argv[i];
    if (option == "--folder") folder = argv[i + 1];
    if (option == "--day-hours") hours = std::stod(argv[i + 1]);
    if (option == "--day-rate") rate = std::stod(argv[i + 1]);
    if (option == "--only") names = {argv[i + 1]};
    if (option == "--restore-only") restore_only = std::string(argv[i + 1]) == "yes";
    if (option == "--restore-minutes") restore_minutes = std::stod(argv[i + 1]);
  }
  fs::create_directories(folder);
  const auto frames = read_frames(argv[1]);
  std::printf("recording: %zu relay frames over %.1f s (%.0f msgs/s), %s\n", frames.size(),
              static_cast<double>(frames.back().t_us) / 1e6,
              static_cast<double>(frames.size()) / (static_cast<double>(frames.back().t_us) / 1e6), argv[1]);
  if (restore_only) names.clear();
  for (const auto& name : names) measure_write(name, frames, folder);
  for (const auto& name : names) measure_kill(name, frames, folder);
  for (const auto& name : names) measure_seek(name, frames, folder, hours, rate);
  measure_restore(frames, folder, rate, restore_minutes);
  fs::remove_all(folder);
  return 0;
}
