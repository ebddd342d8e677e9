#pragma once
// The page's command surface: the command bodies the dispatcher starts on the runtime.

#include <cstdint>
#include <optional>
#include <string>

#include <boost/asio/awaitable.hpp>

#include "app/alert.hpp"
#include "app/app_context.hpp"
#include "app/command_outcome.hpp"

namespace quillmark::app {

// Command bodies, in the dispatcher's order. Arguments arrive already checked by the dispatcher.
boost::asio::awaitable<CommandOutcome> connect_command(AppContext ctx, std::string symbol, std::uint64_t depth);
boost::asio::awaitable<CommandOutcome> disconnect_command(AppContext ctx);
boost::asio::awaitable<CommandOutcome> set_depth_command(AppContext ctx, std::uint64_t depth);
boost::asio::awaitable<CommandOutcome> set_stats_visible_command(AppContext ctx, bool visible);
boost::asio::awaitable<CommandOutcome> set_always_on_top_command(AppContext ctx, bool enabled);
boost::asio::awaitable<CommandOutcome> set_luld_enabled_command(AppContext ctx, bool enabled);
boost::asio::awaitable<CommandOutcome> get_state_command(AppContext ctx);
boost::asio::awaitable<CommandOutcome> get_settings_command(AppContext ctx);
boost::asio::awaitable<CommandOutcome> save_settings_command(AppContext ctx, std::string remote, std::string api_key,
                                                             std::string luld_ws_url);
boost::asio::awaitable<CommandOutcome> close_window_command(AppContext ctx);

// The chart's commands.

/// Buckets a history reply may be reduced to, at most.
inline constexpr std::uint64_t max_chart_buckets = 4096;

/// `get_chart_history`: the columns after `since` (all kept when none), oldest first, merged into at most
/// `reduceTo` buckets when given: {"beat_ms":…,"newest":id|null,"columns":[…]}.
boost::asio::awaitable<CommandOutcome> get_chart_history_command(AppContext ctx, std::optional<std::uint64_t> since,
                                                                 std::optional<std::uint64_t> reduce_to);

/// `set_grouping`: groups the ladder's (and the chart's) prices by `multiplier` ticks, live and in the settings
/// file, and republishes the book; any multiplier but 1, 2, 5, 10, 25, 50 and 100 is refused. Result:
/// {"grouping": integer}.
boost::asio::awaitable<CommandOutcome> set_grouping_command(AppContext ctx, std::int64_t multiplier);

/// `set_chart_visible`: shows or hides the chart, live and in the settings file (the file's other values stay as
/// they are there); writes nothing when unchanged. Result: {"chart_visible": boolean}.
boost::asio::awaitable<CommandOutcome> set_chart_visible_command(AppContext ctx, bool visible);

// The display settings' commands, beside get_settings and save_settings.

/// The display settings a save from the settings dialog may change; an empty member keeps the live value.
struct DisplayChanges {
  /// A fixed size, or an empty inner value for the adaptive size.
  std::optional<std::optional<std::int64_t>> large_print_size;
  std::optional<bool> colour_blind_safe;
};

/// `save_settings` with the dialog's display settings: writes the whole file, then makes it live. A live
/// connection is reconnected unless the save changed display settings and nothing else.
boost::asio::awaitable<CommandOutcome> save_settings_command(AppContext ctx, std::string remote, std::string api_key,
                                                             std::string luld_ws_url, DisplayChanges changes);

/// `get_display_settings`: {"large_print_size": integer or null, "zoom_percent": integer,
/// "colour_blind_safe": boolean}, the live values.
boost::asio::awaitable<CommandOutcome> get_display_settings_command(AppContext ctx);

/// `set_zoom`: keeps the page's zoom, brought into 70..200 %, live and in the settings file; the file's other
/// values stay as they are there. Writes nothing when the zoom is unchanged. Result: {"zoom_percent": integer}.
boost::asio::awaitable<CommandOutcome> set_zoom_command(AppContext ctx, std::uint64_t zoom_percent);

// The alerts' commands. A symbol is trimmed and upper-cased as connect does it; an empty or unusable one is refused
// with connect's words. Changes are written to the settings file, then made live (see alert_store.hpp).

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
