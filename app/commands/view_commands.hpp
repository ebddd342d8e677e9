#pragma once
// The ladder's and the window's commands: depth, statistics bar, grouping, always on top, close.

#include <cstdint>
#include <optional>
#include <string>

#include <boost/asio/awaitable.hpp>

#include "app/app_context.hpp"
#include "app/commands/command_outcome.hpp"

namespace quillmark::app {

/// `set_depth`: the ladder's depth, at least `min_depth`; the next beat republishes. Result: null.
boost::asio::awaitable<CommandOutcome> set_depth_command(AppContext ctx, std::uint64_t depth);

/// `set_stats_visible`: remembers whether the page shows its statistics bar. Result: null.
boost::asio::awaitable<CommandOutcome> set_stats_visible_command(AppContext ctx, bool visible);

/// `set_always_on_top`: keeps the window above others, or not. Result: null.
boost::asio::awaitable<CommandOutcome> set_always_on_top_command(AppContext ctx, bool enabled);

/// `set_grouping`: groups the ladder's (and the chart's) prices by `multiplier` ticks, live and in the settings
/// file, and republishes the book; any multiplier but `grouping_multipliers` is refused. Result:
/// {"grouping": integer}.
boost::asio::awaitable<CommandOutcome> set_grouping_command(AppContext ctx, std::int64_t multiplier);

/// `close_window`: closes the window, which ends the program. Result: null.
boost::asio::awaitable<CommandOutcome> close_window_command(AppContext ctx);

}  // namespace quillmark::app
