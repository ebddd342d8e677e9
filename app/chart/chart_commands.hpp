#pragma once
// The chart's commands: its history for the page, showing or hiding it, and the splitter beside it.

#include <cstdint>
#include <optional>
#include <string>

#include <boost/asio/awaitable.hpp>

#include "app/app_context.hpp"
#include "app/commands/command_outcome.hpp"

namespace quillmark::app {

/// Buckets a history reply may be reduced to, at most.
inline constexpr std::uint64_t max_chart_buckets = 4096;

/// `get_chart_history`: the columns after `since` (all kept when none), oldest first, merged into at most
/// `reduceTo` buckets when given: {"beat_ms":…,"newest":id|null,"columns":[…]}.
boost::asio::awaitable<CommandOutcome> get_chart_history_command(AppContext ctx, std::optional<std::uint64_t> since,
                                                                 std::optional<std::uint64_t> reduce_to);

/// `set_chart_visible`: shows or hides the chart, live and in the settings file (the file's other values stay as
/// they are there); writes nothing when unchanged. Result: {"chart_visible": boolean}.
boost::asio::awaitable<CommandOutcome> set_chart_visible_command(AppContext ctx, bool visible);

/// `set_book_width`: keeps the book side's width beside the chart (the splitter's place), in page pixels clamped
/// to min_book_width..max_book_width, live and in the settings file; writes nothing when unchanged.
/// Result: {"book_width": integer}.
boost::asio::awaitable<CommandOutcome> set_book_width_command(AppContext ctx, std::uint64_t width);

}  // namespace quillmark::app
