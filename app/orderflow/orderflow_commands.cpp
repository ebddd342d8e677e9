/*
 * Checks each requested change, keeps it through `keep_order_flow` and only then hands it to the
 * live attribution or volume delta, so a refusal or a failed write returns before those are
 * touched. Replies are built from the settings that were kept, not from the request. The ladder's
 * commands also raise `depth_changed`, while the delta's commands act on `volume_delta` alone.
 * `reset_cvd_command` keeps no setting, and `add_order_flow_state` reads the same shared state
 * back for reporting.
 */
#include "app/orderflow/orderflow_commands.hpp"

#include <utility>

#include <fmt/format.h>

#include "app/connection/connection.hpp"
#include "app/settings/keep_setting.hpp"

namespace quillmark::app {
namespace {

using json = nlohmann::ordered_json;

json size_or_null(const std::optional<std::int64_t>& size) { return size ? json(*size) : json(nullptr); }

// Changes the order-flow settings with `change`, in the settings file and then live (only these keys change in
// the file). Returns the new settings, or the failed write's text.
template <class Change>
boost::asio::awaitable<Result<OrderFlowSettings>> keep_order_flow(AppContext& ctx, Change change) {
  // `change` edits a private copy, so a failed write leaves nothing half changed, and the fields
  // it does not touch are written back with their current values.
  OrderFlowSettings wanted = ctx.state->settings.get().order_flow;
  change(wanted);
  // The accessor is generic, taking and returning `auto&`, so one lambda can pick `order_flow`
  // from a const or a mutable settings object.
  const auto order_flow = [](auto& settings) -> auto& { return settings.order_flow; };
  if (auto kept = co_await keep_setting(ctx, order_flow, wanted); !kept) co_return kept.error();
  co_return wanted;
}

}  // namespace

boost::asio::awaitable<CommandOutcome> set_ladder_columns_command(AppContext ctx, nlohmann::json columns) {
  // Names are checked on a copy first: one unknown name refuses the whole list before anything is
  // written.
  auto chosen = with_columns(ctx.state->settings.get().order_flow, columns);
  if (!chosen) co_return chosen.error();
  // Only the three flags are taken from `chosen`; the window, minimum change and filter stay as
  // `keep_order_flow` reads them.
  auto kept = co_await keep_order_flow(ctx, [&](OrderFlowSettings& settings) {
    settings.traded = chosen->traded;
    settings.flow = chosen->flow;
    settings.session = chosen->session;
  });
  if (!kept) co_return kept.error();
  ctx.state->depth_changed.store(true);  // the ladder shows them from the next beat
  co_return CommandValue(json{{"ladder_columns", ladder_columns_json(*kept)}});
}

boost::asio::awaitable<CommandOutcome> set_flow_window_command(AppContext ctx, std::int64_t seconds) {
  // Must precede the cast to int below, which cannot lose digits once the value is known to be 1
  // to 60.
  if (auto refused = window_refusal(seconds)) co_return fail(std::move(*refused));
  auto kept = co_await keep_order_flow(
      ctx, [&](OrderFlowSettings& settings) { settings.window_seconds = static_cast<int>(seconds); });
  if (!kept) co_return kept.error();
  // The attribution takes time as an input, here the steady clock, so a change of the system time
  // does not disturb its window.
  ctx.state->attribution.lock()->set_window(kept->window_seconds, ctx.state->clock.steady_ms());
  ctx.state->depth_changed.store(true);
  co_return CommandValue(json{{"window_seconds", kept->window_seconds}});
}

boost::asio::awaitable<CommandOutcome> set_flow_min_change_command(AppContext ctx, std::int64_t shares) {
  // 0 is accepted and hides nothing, since no figure has a size below 0.
  if (shares < 0) co_return fail(fmt::format("A minimum change of {} shares cannot be used: choose 0 or more", shares));
  auto kept = co_await keep_order_flow(ctx, [&](OrderFlowSettings& settings) { settings.min_change = shares; });
  if (!kept) co_return kept.error();
  ctx.state->depth_changed.store(true);
  co_return CommandValue(json{{"min_change", kept->min_change}});
}

boost::asio::awaitable<CommandOutcome> set_cvd_filter_command(AppContext ctx, std::optional<std::int64_t> min_size,
                                                              std::optional<std::int64_t> max_size) {
  // Both bounds are judged and replaced together, so a null removes a bound kept earlier: 100 and
  // null counts prints of 100 shares and up.
  if (auto refused = filter_refusal(min_size, max_size)) co_return fail(std::move(*refused));
  auto kept = co_await keep_order_flow(ctx, [&](OrderFlowSettings& settings) {
    settings.cvd_min_size = min_size;
    settings.cvd_max_size = max_size;
  });
  if (!kept) co_return kept.error();
  ctx.state->volume_delta.lock()->set_filter({kept->cvd_min_size, kept->cvd_max_size});
  co_return CommandValue(
      json{{"minSize", size_or_null(kept->cvd_min_size)}, {"maxSize", size_or_null(kept->cvd_max_size)}});
}

boost::asio::awaitable<CommandOutcome> set_cvd_reset_at_open_command(AppContext ctx, bool enabled) {
  auto kept = co_await keep_order_flow(ctx, [&](OrderFlowSettings& settings) { settings.cvd_reset_at_open = enabled; });
  if (!kept) co_return kept.error();
  ctx.state->volume_delta.lock()->set_reset_at_open(kept->cvd_reset_at_open);
  co_return CommandValue(json{{"cvd_reset_at_open", kept->cvd_reset_at_open}});
}

boost::asio::awaitable<CommandOutcome> reset_cvd_command(AppContext ctx) {
  ctx.state->volume_delta.lock()->reset();
  // Without a connection there is no journal to mark, and the delta is still reset.
  if (auto connection = ctx.state->connection.get()) connection->journal_delta_reset();
  // The reply gives the value at the reset and does not read it again, as a print may have moved
  // it since.
  co_return CommandValue(json{{"cvd", 0}});
}

void add_order_flow_state(nlohmann::ordered_json& result, AppState& state) {
  // Settings and delta are read one after the other, so a change between the two reads can show in
  // one and not in the other.
  const OrderFlowSettings settings = state.settings.get().order_flow;
  const std::int64_t cvd = state.volume_delta.lock()->value();
  result["ladder_columns"] = ladder_columns_json(settings);
  result["order_flow"] =
      json{{"window_seconds", settings.window_seconds},           {"min_change", settings.min_change},
           {"cvd_min_size", size_or_null(settings.cvd_min_size)}, {"cvd_max_size", size_or_null(settings.cvd_max_size)},
           {"cvd_reset_at_open", settings.cvd_reset_at_open},     {"cvd", cvd}};
}

}  // namespace quillmark::app
