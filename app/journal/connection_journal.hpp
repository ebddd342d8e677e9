#pragma once
// One connection's journal as the connection sees it: the taps its feed tasks are given, and the writer behind them,
// started with the connection when the settings switch it on, stopped by the switch or by a fault, and always told
// to the page as "journal-status".

#include <atomic>
#include <memory>
#include <mutex>
#include <vector>
#include <string>

#include "app/app_context.hpp"
#include "app/journal/journal_writer.hpp"
#include "src/feed_tap.hpp"

namespace quillmark::app::journal {

/// The journal of one connection. Any thread; `switch_to` and `close` may wait for the disk (a chunk's worth).
class ConnectionJournal {
 public:
  /// For `symbol` at `masked_url` (the key already masked). Starts nothing yet.
  ConnectionJournal(AppContext ctx, std::string symbol, std::string masked_url);
  ~ConnectionJournal();
  ConnectionJournal(const ConnectionJournal&) = delete;
  ConnectionJournal& operator=(const ConnectionJournal&) = delete;

  /// Starts journaling when `on` (unless it runs, or the program is replaying a journal), or stops it, written up to
  /// now. Tells the page either way.
  void switch_to(bool on);

  /// Hands a record of the viewer's own (the user's reset of the delta) to the writer that runs; nothing while none
  /// does.
  void add(RecordKind kind, std::string_view text = {});

  /// Records the connection's end and closes the file.
  void close();

  /// The taps of the relay and the LULD feed: they reach whichever writer runs, and nothing while none does.
  [[nodiscard]] std::shared_ptr<FeedTap> relay_tap() const { return relay_tap_; }
  [[nodiscard]] std::shared_ptr<FeedTap> luld_tap() const { return luld_tap_; }

 private:
  void tell(const JournalStatus& status);

  AppContext ctx_;
  std::string symbol_;
  std::string url_;
  /// The writer of the moment, read by the taps on every frame; every writer the connection had stays alive with it,
  /// so the taps' plain pointer is never left dangling.
  struct Writers {
    std::atomic<JournalWriter*> current{nullptr};
    std::mutex mutex;
    std::vector<std::shared_ptr<JournalWriter>> kept;  // guarded by mutex
  };
  std::shared_ptr<Writers> writers_;
  std::shared_ptr<FeedTap> relay_tap_;
  std::shared_ptr<FeedTap> luld_tap_;
};

}  // namespace quillmark::app::journal
