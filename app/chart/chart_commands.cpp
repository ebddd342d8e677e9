#include "app/chart/chart_commands.hpp"

#include <malloc.h>

#include <algorithm>
#include <optional>
#include <utility>

#include <boost/asio/post.hpp>
#include <boost/asio/this_coro.hpp>
#include <fmt/format.h>

#include "app/chart/chart_history.hpp"
#include "app/settings/keep_setting.hpp"
#include "app/state.hpp"

namespace quillmark::app {
namespace {

// A reply this large leaves memory worth giving back when it goes.
constexpr std::size_t large_reply_bytes = 1024 * 1024;

}  // namespace

boost::asio::awaitable<CommandOutcome> get_chart_history_command(AppContext ctx, std::optional<std::uint64_t> since,
                                                                 std::optional<std::uint64_t> reduce_to) {
  std::vector<ChartColumnPtr> columns;
  ChartColumnPtr newest;
  std::vector<std::pair<orderflow::Price, orderflow::SessionFigures>> profile;
  {
    // Only the pointers are copied under the lock; the columns never change once kept. The profile is the one
    // these columns add up to, so the live columns after them add to it without counting a print twice.
    auto chart = ctx.state->chart.lock();
    columns = chart->since(since);
    newest = chart->newest_column();
    profile = chart->profile();
  }
  if (reduce_to) columns = reduce_columns(columns, static_cast<std::size_t>(*reduce_to));
  // The reply takes its place in the budget before it is written, and keeps it until the page has it.
  const std::size_t bytes = chart_history_bytes(newest.get(), columns, profile.size());
  auto executor = co_await boost::asio::this_coro::executor;
  auto lease = ctx.state->chart_replies->take(bytes, [executor](std::size_t released) {
    // The allocator keeps what a large reply freed for later; given back to the system instead, off the window's
    // thread (the last copy goes on the main thread, once the page has it).
    if (released >= large_reply_bytes) boost::asio::post(executor, [] { ::malloc_trim(0); });
  });
  if (!lease) {
    co_return fail(fmt::format(
        "The chart's history is on its way to the page already ({} MiB at most at once): ask again once it has "
        "arrived",
        ctx.state->chart_replies->bytes() / (1024 * 1024)));
  }
  const auto beat_ms = static_cast<std::uint64_t>(ctx.state->timings.beat.count());
  co_return CommandValue::written(chart_history_json(beat_ms, newest.get(), columns, profile), std::move(lease));
}

boost::asio::awaitable<CommandOutcome> set_chart_visible_command(AppContext ctx, bool visible) {
  const auto chart_visible_setting = [](auto& settings) -> auto& { return settings.display.chart_visible; };
  if (auto kept = co_await keep_setting(ctx, chart_visible_setting, visible); !kept) {
    co_return kept.error();
  }
  co_return CommandValue(nlohmann::ordered_json{{"chart_visible", visible}});
}

boost::asio::awaitable<CommandOutcome> set_book_width_command(AppContext ctx, std::uint64_t width) {
  const int clamped = static_cast<int>(std::clamp<std::uint64_t>(width, min_book_width, max_book_width));
  const auto book_width_setting = [](auto& settings) -> auto& { return settings.display.book_width; };
  if (auto kept = co_await keep_setting(ctx, book_width_setting, clamped); !kept) {
    co_return kept.error();
  }
  co_return CommandValue(nlohmann::ordered_json{{"book_width", clamped}});
}

}  // namespace quillmark::app
