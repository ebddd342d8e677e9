#pragma once
// The running connection's alerts: its rules (AlertEngine) fed by the connection's tasks, and each notification
// delivered while the window may be hidden — the "alert" event, the desktop notice, the log — with "once" alerts
// disabled live and in the settings file.

#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "app/alerts/alert_rules.hpp"
#include "app/app_context.hpp"
#include "src/feed_health.hpp"
#include "src/runtime/guarded.hpp"
#include "src/runtime/notifier.hpp"

namespace quillmark::app {

/// The alerts of one connection's symbol, started afresh with each connection. Each step takes one short lock;
/// the alerts' live definitions are taken up whenever `AppState::alerts_version` has moved. Any thread.
class AlertMonitor {
 public:
  /// Rules for `symbol`'s live alerts, started now with the relay feed not yet live.
  AlertMonitor(AppContext ctx, std::string symbol);

  /// One print: its price in units of $0.0001, its size, whether the tape marks it large. The trade task.
  void on_print(std::int64_t price, std::int64_t size, bool large);

  /// One beat of the depth task: the best prices in units (none for an empty side) at `time_ms`, and the LULD
  /// band the state holds now; also the time rules (cooldowns, the feed down for too long).
  void on_beat(std::optional<std::int64_t> bid, std::optional<std::int64_t> ask, std::int64_t time_ms);

  /// A new health of the relay feed.
  void on_feed(FeedState state);

  /// Writes the disabling of "once" alerts that fired into the settings file, until cancelled. Owned by the
  /// connection. Runtime tasks only.
  boost::asio::awaitable<void> keep_saved();

  /// Writes a disabling still waiting for `keep_saved`, if any; for the connection's stop, after that task has
  /// ended. Runtime tasks only.
  boost::asio::awaitable<void> save_pending();

 private:
  struct Rules {
    AlertEngine engine;
    std::uint64_t version = 0;  // of the live alerts the engine holds
  };

  template <class Step>
  void step(Step&& step);
  void deliver(const std::vector<AlertFiring>& firings);

  AppContext ctx_;
  std::string symbol_;
  runtime::Guarded<Rules> rules_;
  std::shared_ptr<runtime::Notifier> save_wanted_ = std::make_shared<runtime::Notifier>();
  std::atomic<bool> save_pending_{false};
};

/// The notice's body: the alert's text and its local time of day ("ABAT crossed up through 12.34 at 12.35 —
/// 14:03:05").
[[nodiscard]] std::string alert_notice_body(const AlertFiring& firing);

}  // namespace quillmark::app
