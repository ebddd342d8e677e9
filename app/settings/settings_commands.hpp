#pragma once
// The settings' commands: the connection settings of the dialog, the display settings, the zoom.

#include <cstdint>
#include <optional>
#include <string>

#include <boost/asio/awaitable.hpp>

#include "app/app_context.hpp"
#include "app/commands/command_outcome.hpp"

namespace quillmark::app {

/// `get_settings`: {"remote", "api_key" ("" when none), "luld_ws_url"}, the live values, after any save under way.
boost::asio::awaitable<CommandOutcome> get_settings_command(AppContext ctx);

/// `save_settings` with the connection settings only.
boost::asio::awaitable<CommandOutcome> save_settings_command(AppContext ctx, std::string remote, std::string api_key,
                                                             std::string luld_ws_url);

/// The display settings a save from the settings dialog may change; an empty member keeps the live value.
struct DisplayChanges {
  /// A fixed size, or an empty inner value for the adaptive size.
  std::optional<std::optional<std::int64_t>> large_print_size;
  std::optional<bool> colour_blind_safe;
  std::optional<bool> journal_enabled;  ///< the journal's switch (not a display setting, but saved and applied alike)
};

/// `save_settings` with the dialog's display settings and journal switch: writes the whole file, then makes it live.
/// A live connection is reconnected unless the save changed display settings or the journal switch and nothing
/// else; the switch starts or stops the running connection's journal at once.
boost::asio::awaitable<CommandOutcome> save_settings_command(AppContext ctx, std::string remote, std::string api_key,
                                                             std::string luld_ws_url, DisplayChanges changes);

/// `get_display_settings`: {"large_print_size": integer or null, "zoom_percent": integer,
/// "colour_blind_safe": boolean, "journal_enabled": boolean}, the live values.
boost::asio::awaitable<CommandOutcome> get_display_settings_command(AppContext ctx);

/// `set_zoom`: keeps the page's zoom, brought into 70..200 %, live and in the settings file; the file's other
/// values stay as they are there. Writes nothing when the zoom is unchanged. Result: {"zoom_percent": integer}.
boost::asio::awaitable<CommandOutcome> set_zoom_command(AppContext ctx, std::uint64_t zoom_percent);

}  // namespace quillmark::app
