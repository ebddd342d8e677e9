// Connecting and disconnecting: the connect and disconnect commands, the operations other parts call,
// and the "connection-status" event.
#include "app/connection/connect.hpp"

#include <utility>

#include <boost/asio/this_coro.hpp>
#include <quillmark/version.hpp>

#include "app/app_handle.hpp"
#include "app/connection/connection.hpp"
#include "app/journal/restore.hpp"
#include "app/connection/luld.hpp"
#include "app/events.hpp"
#include "app/connection/feed_health_report.hpp"
#include "app/replay/replay_session.hpp"
#include "app/state.hpp"
#include "app/symbol.hpp"
#include "src/log.hpp"

namespace quillmark::app {
namespace {

boost::asio::awaitable<void> auto_connect(AppContext ctx, std::string symbol) {
  if (const auto checked = check_symbol(symbol); !checked) {
    log::module("quillmark_gui")->error("Auto-connect failed: {}", log::escape(checked.error().message));
    co_return;
  }
  co_await connect_inner(std::move(ctx), std::move(symbol));
}

}  // namespace

nlohmann::ordered_json connection_status_payload(bool connected, const std::optional<std::string>& symbol,
                                                 std::int32_t ibkr_rows) {
  return nlohmann::ordered_json{{"connected", connected},
                                {"symbol", symbol ? nlohmann::ordered_json(*symbol) : nlohmann::ordered_json(nullptr)},
                                {"ibkr_rows", ibkr_rows}};
}

boost::asio::awaitable<void> connect_inner(AppContext ctx, std::string symbol) {
  auto& state = *ctx.state;
  const auto executor = co_await boost::asio::this_coro::executor;
  auto connecting = co_await state.connect_lock.lock();

  // Tear down whatever runs (a replay too: the live feed ends it), then start from a fresh picture.
  co_await disconnect_inner(ctx.state);
  end_replay(ctx);
  start_fresh(state, symbol);
  // Today's earlier sessions of the symbol, from the journal, before the live feed continues them.
  auto tape = journal::restore_connection(state, symbol);

  // The connection: relay client, queues and forwarding tasks.
  auto connection = Connection::start(ctx, symbol, executor);
  state.connection.set(connection);

  // Tell the page.
  state.connected.set(true);
  emit_event(*ctx.handle, "connection-status", connection_status_payload(true, symbol, state.ibkr_rows.get()));
  ctx.handle->set_title(symbol + " \u2014 " + build_info::window_title);
  // The book and the tape after the page has heard of the connection: the restored rows first, then the live ones.
  connection->start_publishing(std::move(tape));

  if (state.luld_enabled.get()) co_await connection->start_luld();
}

void end_replay(AppContext& ctx) {
  auto& state = *ctx.state;
  if (!state.replaying.exchange(false)) return;
  state.replay.set(nullptr);
  state.clock.release();
  emit_event(*ctx.handle, "replay-status", nullptr);
}

void start_fresh(AppState& state, const std::string& symbol) {
  state.depth_changed.store(false);
  state.book.set(L2Book(symbol));
  state.metrics.set(MetricsTracker());
  state.symbol.set(symbol);
  state.company_info.set(std::nullopt);
  state.chart.set(ChartHistory());
  state.chart_prints.set({});
  const OrderFlowSettings flow = state.settings.get().order_flow;
  state.attribution.set(orderflow::Attribution(orderflow::default_match_window_ms, flow.window_seconds));
  state.volume_delta.set(orderflow::VolumeDelta({flow.cvd_min_size, flow.cvd_max_size}, flow.cvd_reset_at_open));
}

boost::asio::awaitable<void> disconnect_inner(std::shared_ptr<AppState> state) {
  if (auto connection = state->connection.take()) co_await connection->stop();
  log::module("quillmark_gui::luld")->info("LULD WS disconnected");
  state->connected.set(false);
  state->total_volume.set(0.0);
  state->vwap.set(0.0);
}

boost::asio::awaitable<void> start_luld_task(AppContext ctx) {
  if (auto connection = ctx.state->connection.get()) co_await connection->start_luld();
}

boost::asio::awaitable<void> stop_luld_task(std::shared_ptr<AppState> state) {
  if (auto connection = state->connection.get()) co_await connection->stop_luld();
  log::module("quillmark_gui::luld")->info("LULD WS disconnected");
}

runtime::TaskHandle start_auto_connect(const boost::asio::any_io_executor& executor, AppContext ctx,
                                       std::string symbol) {
  return runtime::spawn(executor, auto_connect(std::move(ctx), std::move(symbol)));
}

boost::asio::awaitable<CommandOutcome> connect_command(AppContext ctx, std::string symbol, std::uint64_t depth) {
  auto connectable = connectable_symbol(symbol);
  if (!connectable) co_return connectable.error();
  ctx.state->depth.set(std::max(depth, min_depth));
  co_await connect_inner(ctx, std::move(*connectable));
  co_return CommandValue{};
}

boost::asio::awaitable<CommandOutcome> disconnect_command(AppContext ctx) {
  // Serialised with connects, so a disconnect never leaves a just-started connection running, and its
  // event cannot overtake a later connect's.
  auto connecting = co_await ctx.state->connect_lock.lock();
  co_await disconnect_inner(ctx.state);
  end_replay(ctx);
  const auto symbol = ctx.state->symbol.get();
  const auto rows = ctx.state->ibkr_rows.get();
  emit_event(*ctx.handle, "connection-status", connection_status_payload(false, symbol, rows));
  ctx.handle->set_title(build_info::window_title);
  co_return CommandValue{};
}

boost::asio::awaitable<CommandOutcome> set_luld_enabled_command(AppContext ctx, bool enabled) {
  // Under connect_lock, so a connect and this switch never both start a LULD task.
  auto connecting = co_await ctx.state->connect_lock.lock();
  ctx.state->luld_enabled.set(enabled);
  if (!enabled) {
    co_await stop_luld_task(ctx.state);
    emit_event(*ctx.handle, "luld-connection-status", luld_connection_status_payload(false));
    co_return CommandValue{};
  }
  if (!ctx.state->connected.get()) co_return CommandValue{};  // the next connect starts it
  if (!ctx.state->symbol.get()) co_return CommandValue{};
  co_await stop_luld_task(ctx.state);
  co_await start_luld_task(ctx);
  co_return CommandValue{};
}

}  // namespace quillmark::app
