#pragma once
// A connection: the live subscription to one symbol, from a connect to the next disconnect. One object
// owns everything it runs; connect and disconnect start and stop it and tell the page.

#include <memory>
#include <optional>
#include <string>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>

#include "app/alerts/alert_monitor.hpp"
#include "app/app_context.hpp"
#include "app/connection/forwarding.hpp"
#include "app/journal/connection_journal.hpp"
#include "app/replay/replay_feed.hpp"
#include "src/refused_records.hpp"
#include "src/runtime/guarded.hpp"
#include "src/runtime/task.hpp"

namespace quillmark::app {

/// Everything one connection runs: the relay client, the depth publisher, the trade, volume and
/// company-info tasks, the LULD task, and the symbol's alerts (their rules, fed by those
/// tasks, and the task that saves what they change). Nothing it starts outlives `stop()`.
class Connection {
 public:
  /// Reports the relay feed as connecting (or its URL as invalid), creates the four queues and starts the
  /// relay client and the four forwarding tasks for `symbol` with the current settings. Runtime tasks only.
  static std::shared_ptr<Connection> start(AppContext ctx, std::string symbol,
                                           const boost::asio::any_io_executor& executor);

  /// The same for a replay: the queues, the forwarding tasks and the alerts as for a live feed, but the records
  /// come from the journal `replay` plays (through the relay client's decoding) and the depth task beats at its
  /// recorded moments. No relay client, no LULD task (the journal's bands are played), no journal. Runtime tasks only.
  static std::shared_ptr<Connection> start_replay(AppContext ctx, std::string symbol,
                                                  const boost::asio::any_io_executor& executor,
                                                  replay::ReplayStart replay);

  /// Stops what runs, each task cancelled and awaited, in this order: the depth, trade, volume and info tasks; the
  /// relay client; the LULD task; the alerts' saving (writing what is still due). Reports both feeds disconnected.
  /// Callers hold `connect_lock`. Runtime tasks only.
  boost::asio::awaitable<void> stop();

  /// Starts the LULD task for the connection's symbol with the current settings, stopping one that runs.
  /// Callers hold `connect_lock`. Runtime tasks only.
  boost::asio::awaitable<void> start_luld();

  /// Cancels the LULD task and waits for its end; reports the LULD feed disconnected.
  /// Callers hold `connect_lock`. Runtime tasks only.
  boost::asio::awaitable<void> stop_luld();

  /// Starts the depth and trade tasks, which `start` and `start_replay` leave to this call so the page hears of the
  /// connection before anything they publish: the first beat (due at once) and the tape it starts from (`tape`:
  /// prints restored from the journal). Once, after `start` or `start_replay`. Runtime tasks only.
  void start_publishing(TapeStart tape);

  /// Starts or stops the connection's journal (the settings dialog's switch). May wait for the disk briefly.
  void switch_journal(bool on);

  /// Journals the user's reset of the cumulative volume delta, so a restore resets it where the user did. Any thread.
  void journal_delta_reset();

  [[nodiscard]] const std::string& symbol() const { return symbol_; }

  Connection(AppContext ctx, std::string symbol, boost::asio::any_io_executor executor);

 private:
  AppContext ctx_;
  std::string symbol_;
  boost::asio::any_io_executor executor_;
  std::optional<runtime::TaskHandle> depth_task_;
  std::optional<runtime::TaskHandle> trade_task_;
  std::optional<runtime::Receiver<DepthUpdate>> depth_rx_;  ///< until start_publishing hands it to the depth task
  std::shared_ptr<replay::BeatGate> gate_;                  ///< a replay's beats, for its depth task; null live
  std::optional<runtime::Receiver<TradeUpdate>> trade_rx_;  ///< until start_publishing hands it to the trade task
  std::optional<runtime::TaskHandle> volume_task_;
  std::optional<runtime::TaskHandle> info_task_;
  std::optional<runtime::TaskHandle> relay_task_;
  std::shared_ptr<AlertMonitor> alerts_;
  std::optional<runtime::TaskHandle> alert_save_task_;
  std::shared_ptr<RefusedRecords> refused_ = std::make_shared<RefusedRecords>();  ///< shared with its feed tasks
  runtime::Guarded<std::optional<runtime::TaskHandle>> luld_task_;
  std::shared_ptr<journal::ConnectionJournal> journal_;
};

/// Starts or stops the running connection's journal, if a connection runs (the settings dialog's switch). May wait
/// for the disk briefly.
void switch_running_journal(AppState& state, bool on);

}  // namespace quillmark::app
