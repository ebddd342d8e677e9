#pragma once
// A replay of one journaled day: the journal held open for as long as it plays (a removed file goes on reading),
// the replay's clock, and what the page is told of it.

#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "app/journal/journal_format.hpp"
#include "app/journal/restore.hpp"
#include "app/replay/replay_clock.hpp"
#include "src/result.hpp"
#include "src/runtime/notifier.hpp"

namespace quillmark::app::replay {

/// One journaled day as the "Replay…" list shows it.
struct JournalDay {
  std::string symbol;
  std::string day;  ///< YYYY-MM-DD, New York
  std::uintmax_t bytes = 0;
  std::int64_t first_us = 0;  ///< the first and last receive times
  std::int64_t last_us = 0;
};

/// The journaled days under `folder`, newest day first, then by symbol; files that cannot be read are left out.
[[nodiscard]] std::vector<JournalDay> list_journal_days(const std::filesystem::path& folder);

/// {"symbol":…,"day":…,"bytes":…,"first":ms,"last":ms}.
[[nodiscard]] nlohmann::ordered_json journal_day_json(const JournalDay& day);

/// A replay of one journal file. The clock and the status under one lock (any thread); the reader belongs to
/// whichever task plays or seeks, one at a time (they are serialised by the connect lock).
class ReplaySession {
 public:
  /// Opens the journal of `symbol` on `day` under `folder`. The error is one sentence: no journal of that day, or
  /// why it cannot be read.
  [[nodiscard]] static Result<std::shared_ptr<ReplaySession>> open(const std::filesystem::path& folder,
                                                                   const std::string& symbol, const std::string& day);

  [[nodiscard]] const std::string& symbol() const { return symbol_; }
  [[nodiscard]] const std::string& day() const { return day_; }
  [[nodiscard]] journal::JournalReader& reader() { return reader_; }
  /// What the day's prints made up to its chunks, kept from seek to seek; the seeking task's, as the reader.
  [[nodiscard]] journal::EarlyCheckpoints& early_checkpoints() { return early_; }

  /// Runs `f(clock, wall_us)` under the lock, then wakes the playing feed.
  template <class F>
  auto control(F&& f) {
    std::lock_guard lock(mutex_);
    struct Wake {
      ReplaySession& s;
      ~Wake() {
        if (s.feed_) s.feed_->notify();
      }
    } wake{*this};
    return f(clock_, wall_now_us());
  }

  /// Runs `f(clock, wall_us)` under the lock, waking nobody: a look at the clock.
  template <class F>
  auto read(F&& f) {
    std::lock_guard lock(mutex_);
    return f(std::as_const(clock_), wall_now_us());
  }

  /// The moment the last beat showed (what the status and the page's clock read); the feed sets it.
  void shown(std::int64_t recorded_us);
  /// Whether the feed has played every record the journal holds.
  void played_out(bool done);
  /// The feed that plays now, woken by each control.
  void wake_feed(std::shared_ptr<runtime::Notifier> feed);

  /// The "replay-status" payload: {"symbol","day","playing","speed" (null: as fast as it goes),"time" (ms, the
  /// recorded moment shown),"start","end" (ms),"ended"}.
  [[nodiscard]] nlohmann::ordered_json status_json();

  /// Microseconds of the steady clock: the replay clock's wall time.
  [[nodiscard]] static std::int64_t wall_now_us();

  ReplaySession(std::string symbol, std::string day, journal::JournalReader reader);

 private:
  std::string symbol_;
  std::string day_;
  journal::JournalReader reader_;
  journal::EarlyCheckpoints early_;
  std::mutex mutex_;
  ReplayClock clock_;
  std::int64_t shown_us_;
  bool played_out_ = false;
  std::shared_ptr<runtime::Notifier> feed_;
};

}  // namespace quillmark::app::replay
