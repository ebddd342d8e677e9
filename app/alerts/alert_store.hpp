#pragma once
// Changing the alerts: a symbol's list or the mute switch, written to the settings file first and made live after,
// as the display settings are. Only the changed part goes into the file; the file's other values stay as they are
// there.

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "app/alerts/alert.hpp"
#include "app/app_context.hpp"
#include "src/result.hpp"

namespace quillmark::app {

/// One change to a symbol's alerts. It is applied twice — to a copy of the live list that goes to the file, then
/// to the live list as it is by then (a "once" alert may have been disabled in between) — so it must do the same
/// both times. `free_id` is an id no alert has (`AlertSettings::next_id`), the same both times; 0 when none is
/// left. An error leaves everything as it was.
using AlertChange = std::function<Result<>(std::vector<Alert>& alerts, std::uint64_t free_id)>;

/// Applies `change` to the alerts of `symbol` (normalised): in the settings file, then live, where the running
/// connection's rules pick it up at their next step. The error is the change's, or the save's naming the file.
/// Runtime tasks only.
boost::asio::awaitable<Result<>> change_alerts(AppContext ctx, std::string symbol, AlertChange change);

/// Keeps the alerts' mute switch at `muted`: in the settings file, then live. Writes nothing when unchanged.
/// Runtime tasks only.
boost::asio::awaitable<Result<>> keep_alerts_muted(AppContext ctx, bool muted);

}  // namespace quillmark::app
