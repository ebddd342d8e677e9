#pragma once
// The alerts' commands: list, add, update, remove, mute. A symbol is trimmed and upper-cased as connect does it;
// an empty or unusable one is refused with connect's words. Changes are written to the settings file, then made
// live (see alert_store.hpp).

#include <cstdint>
#include <optional>
#include <string>

#include <boost/asio/awaitable.hpp>

#include "app/alerts/alert.hpp"
#include "app/app_context.hpp"
#include "app/commands/command_outcome.hpp"

namespace quillmark::app {

/// `list_alerts`: {"alerts": [the symbol's alerts], "log": [the last notifications of any symbol, oldest first],
/// "muted": boolean}.
boost::asio::awaitable<CommandOutcome> list_alerts_command(AppContext ctx, std::string symbol);

/// `add_alert`: keeps `alert` (already checked) for the symbol with a new id; refused beyond
/// `max_alerts_per_symbol`. Result: the stored alert.
boost::asio::awaitable<CommandOutcome> add_alert_command(AppContext ctx, std::string symbol, Alert alert);

/// `update_alert`: replaces the symbol's alert of the same id (a changed alert starts afresh, re-armed and out of
/// its cooldown); an unknown id is refused.
/// Result: the stored alert.
boost::asio::awaitable<CommandOutcome> update_alert_command(AppContext ctx, std::string symbol, Alert alert);

/// `remove_alert`: removes the symbol's alert `id`; an unknown id is refused. Result: null.
boost::asio::awaitable<CommandOutcome> remove_alert_command(AppContext ctx, std::string symbol, std::uint64_t id);

/// `set_alerts_muted`: alerts notify without a sound (or with one again), live and in the settings file.
/// Result: {"muted": boolean}.
boost::asio::awaitable<CommandOutcome> set_alerts_muted_command(AppContext ctx, bool muted);

}  // namespace quillmark::app
