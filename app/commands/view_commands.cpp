/*
 * Commands that change how the ladder and the window look, each a coroutine that answers with an
 * empty value, a small JSON result or an error. Depth and grouping do not publish anything
 * themselves: they store the value and raise the shared `depth_changed` flag for the depth
 * publisher's next beat. The window commands go through the app handle and pass its error back.
 */
#include "app/commands/view_commands.hpp"

#include <algorithm>

#include <fmt/format.h>

#include "app/app_handle.hpp"
#include "app/settings/keep_setting.hpp"
#include "app/state.hpp"
#include "src/price_grouping.hpp"

namespace quillmark::app {

boost::asio::awaitable<CommandOutcome> set_depth_command(AppContext ctx, std::uint64_t depth) {
  // Stored before the flag goes up, so a beat that sees the flag also finds the new depth.
  ctx.state->depth.set(std::max(depth, min_depth));
  // The depth publisher republishes at the new depth on its next beat; the subscription is untouched.
  ctx.state->depth_changed.store(true);
  co_return CommandValue{};
}

boost::asio::awaitable<CommandOutcome> set_stats_visible_command(AppContext ctx, bool visible) {
  ctx.state->stats_visible.set(visible);
  co_return CommandValue{};
}

boost::asio::awaitable<CommandOutcome> set_always_on_top_command(AppContext ctx, bool enabled) {
  ctx.state->always_on_top.set(enabled);
  if (auto done = ctx.handle->set_always_on_top(enabled); !done) co_return done.error();
  co_return CommandValue{};
}

boost::asio::awaitable<CommandOutcome> set_grouping_command(AppContext ctx, std::int64_t multiplier) {
  // Checked before anything is kept, so a refused multiplier leaves the settings and the ladder as
  // they were.
  if (!is_grouping_multiplier(multiplier)) {
    co_return fail(
        fmt::format("Grouping {} is not offered: choose {} ticks", multiplier, grouping_multipliers_text(" or ")));
  }
  // The `auto&` return type matters: plain `auto` would yield a copy, and a write through it would
  // miss the settings.
  const auto grouping_setting = [](auto& settings) -> auto& { return settings.display.grouping; };
  if (auto kept = co_await keep_setting(ctx, grouping_setting, multiplier); !kept) {
    co_return kept.error();
  }
  ctx.state->depth_changed.store(true);  // the ladder regrouped on the next beat
  co_return CommandValue(nlohmann::ordered_json{{"grouping", multiplier}});
}

boost::asio::awaitable<CommandOutcome> close_window_command(AppContext ctx) {
  if (auto done = ctx.handle->close_window(); !done) co_return done.error();
  co_return CommandValue{};
}

}  // namespace quillmark::app
