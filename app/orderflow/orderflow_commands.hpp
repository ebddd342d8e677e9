#pragma once
// The page's order-flow commands: which ladder columns are shown, their window and minimum change, and the
// volume delta's size filter and resets. Each setting is kept live and in the settings file.

#include <cstdint>
#include <optional>

#include <boost/asio/awaitable.hpp>
#include <nlohmann/json.hpp>

#include "app/app_context.hpp"
#include "app/commands/command_outcome.hpp"
#include "app/state.hpp"

namespace quillmark::app {

/// `set_ladder_columns` {"columns": [...]}: shows the named columns ("traded", "flow", "session") and hides the
/// others; an unknown name is refused. Result: {"ladder_columns": [...]} in the page's order.
boost::asio::awaitable<CommandOutcome> set_ladder_columns_command(AppContext ctx, nlohmann::json columns);

/// `set_flow_window` {"seconds": N}: the columns' rolling window, 1-60 s. Result: {"window_seconds": N}.
boost::asio::awaitable<CommandOutcome> set_flow_window_command(AppContext ctx, std::int64_t seconds);

/// `set_flow_min_change` {"shares": N}: "±" figures smaller than N shares are not shown; N from 0 up. Result:
/// {"min_change": N}.
boost::asio::awaitable<CommandOutcome> set_flow_min_change_command(AppContext ctx, std::int64_t shares);

/// `set_cvd_filter` {"minSize": N|null, "maxSize": N|null}: the delta counts prints from the minimum to the maximum
/// size (null: no bound) from the next print on; a minimum above the maximum is refused. Result: the same keys.
boost::asio::awaitable<CommandOutcome> set_cvd_filter_command(AppContext ctx, std::optional<std::int64_t> min_size,
                                                              std::optional<std::int64_t> max_size);

/// `set_cvd_reset_at_open` {"enabled": bool}: whether the delta starts again at 09:30 New York time.
boost::asio::awaitable<CommandOutcome> set_cvd_reset_at_open_command(AppContext ctx, bool enabled);

/// `reset_cvd`: the delta starts again from 0 now (marked in the chart's history). Result: {"cvd": 0}.
boost::asio::awaitable<CommandOutcome> reset_cvd_command(AppContext ctx);

/// What get_state reports of the order flow: "ladder_columns", and "order_flow" {"window_seconds", "min_change",
/// "cvd_min_size", "cvd_max_size", "cvd_reset_at_open", "cvd"}. Any thread.
void add_order_flow_state(nlohmann::ordered_json& result, AppState& state);

}  // namespace quillmark::app
