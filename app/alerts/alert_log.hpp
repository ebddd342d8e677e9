#pragma once
// What the page learns of alert notifications: the "alert" event, and the log of the last ones that list_alerts
// returns, so a page that (re)loads shows them too.

#include <cstddef>
#include <deque>
#include <string>

#include <nlohmann/json.hpp>

#include "app/alerts/alert_rules.hpp"

namespace quillmark::app {

/// Notifications the log keeps, of any symbol.
inline constexpr std::size_t alert_log_capacity = 100;

/// One notification of one symbol's alert.
struct AlertLogEntry {
  std::string symbol;
  AlertFiring firing;
  bool replayed = false;  ///< fired in a replay: what would have fired then, never delivered

  bool operator==(const AlertLogEntry&) const = default;
};

/// The last notifications, oldest first.
using AlertLog = std::deque<AlertLogEntry>;

/// Adds `entry` to the log, forgetting the oldest beyond `alert_log_capacity`.
void keep_in_log(AlertLog& log, AlertLogEntry entry);

/// The "alert" payload, which is also an entry of the log in list_alerts: {"id","symbol","kind","text","time",
/// "repeats"}.
[[nodiscard]] nlohmann::ordered_json alert_event_json(const AlertLogEntry& entry);

/// The log as list_alerts returns it: an array of "alert" payloads, oldest first.
[[nodiscard]] nlohmann::ordered_json alert_log_json(const AlertLog& log);

}  // namespace quillmark::app
