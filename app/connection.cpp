/*
 * Runs one symbol's connection as a set of tasks whose handles sit in slots of the shared
 * `AppState`. The relay client fills four queues, and one forwarding task drains each of them
 * towards the page or the state. A connect first performs a full disconnect, then resets the
 * state, spawns the relay client, tells the page and starts the forwarding tasks. `connect_lock`
 * serialises all of this, and `disconnect_inner` relies on its caller holding it.
 */
#include "app/connection.hpp"

#include <utility>

#include <boost/asio/this_coro.hpp>

#include "app/app_handle.hpp"
#include "app/depth_publisher.hpp"
#include "app/events.hpp"
#include "app/forwarding.hpp"
#include "app/luld.hpp"
#include "app/state.hpp"
#include "app/symbol.hpp"
#include "src/log.hpp"
#include "src/runtime/queue.hpp"
#include "src/runtime/watch.hpp"
#include "src/ws_client.hpp"
#include "src/ws_protocol.hpp"

namespace quillmark::app {
namespace {

// The floor for a requested depth: 3 becomes 10, while 25 stays 25.
constexpr std::uint64_t min_depth = 10;

// Cancels the task in `slot`, if any, and waits for its end.
boost::asio::awaitable<void> stop_task(runtime::Guarded<AppState::TaskSlot>& slot) {
  if (auto task = slot.take()) {
    task->cancel();
    co_await task->join();
  }
}

// Parameters are taken by value so that they live in the coroutine's frame, since the spawned task
// can outlast the call that started it.
boost::asio::awaitable<void> auto_connect(AppContext ctx, std::string symbol) {
  const auto error = co_await connect_inner(std::move(ctx), std::move(symbol));
  if (error) {
    log::module("quillmark_gui")->error("Auto-connect failed: {}", *error);
  }
}

}  // namespace

nlohmann::ordered_json connection_status_payload(bool connected, const std::optional<std::string>& symbol,
                                                 std::int32_t ibkr_rows) {
  // Both arms of the conditional are spelled as JSON values because it needs one common type; a
  // missing symbol becomes null.
  return nlohmann::ordered_json{{"connected", connected},
                                {"symbol", symbol ? nlohmann::ordered_json(*symbol) : nlohmann::ordered_json(nullptr)},
                                {"ibkr_rows", ibkr_rows}};
}

boost::asio::awaitable<std::optional<std::string>> connect_inner(AppContext ctx, std::string symbol) {
  auto& state = *ctx.state;
  const auto executor = co_await boost::asio::this_coro::executor;
  // Held until the coroutine ends, so a second connect waits for this one to finish starting and
  // then tears it down.
  auto connecting = co_await state.connect_lock.lock();

  // Tear down whatever runs, then start from a fresh book, statistics and company line.
  co_await disconnect_inner(ctx.state);
  // The resets come after the old tasks have been joined, so none of them can write into the new
  // symbol's book or statistics.
  state.depth_changed.store(false);
  state.book.set(L2Book(symbol));
  state.metrics.set(MetricsTracker());
  state.symbol.set(symbol);
  state.company_info.set(std::nullopt);
  // One snapshot serves the whole connect; a later change of address or key does not alter the URL
  // built here.
  const auto settings = state.settings.get();

  // The queues and the relay client that fills them.
  auto [depth_tx, depth_rx] = runtime::make_queue<DepthUpdate>(depth_queue_capacity);
  auto [trade_tx, trade_rx] = runtime::make_queue<TradeUpdate>(trade_queue_capacity);
  auto [volume_tx, volume_rx] = runtime::make_queue<RtVolumeUpdate>(volume_queue_capacity);
  auto [info_tx, info_rx] = runtime::make_queue<std::optional<CompanyInfo>>(info_queue_capacity);
  auto url = url_with_api_key(settings.remote, settings.api_key);
  state.relay_task.set(runtime::spawn(
      executor, subscribe(std::move(url), symbol, std::move(depth_tx), std::move(trade_tx), std::move(volume_tx),
                          std::move(info_tx), state.timings.reconnect_pause)));

  // Tell the page.
  state.connected.set(true);
  // Sent as soon as the relay client is spawned, without waiting for the relay to answer.
  emit_event(*ctx.handle, "connection-status", connection_status_payload(true, symbol, state.ibkr_rows.get()));
  ctx.handle->set_title(symbol + " \u2014 cvL2");

  // The forwarding tasks, each with its own receiver of the stop signal.
  auto [stop_tx, depth_stop] = runtime::make_watch(false);
  // Each receiver must be subscribed before `stop_tx` is moved into the state below.
  auto trade_stop = stop_tx.subscribe();
  auto volume_stop = stop_tx.subscribe();
  auto info_stop = stop_tx.subscribe();
  state.shutdown_tx.set(std::move(stop_tx));
  state.depth_task.set(runtime::spawn(
      executor, ws_depth_background(ctx.handle, ctx.state, std::move(depth_rx), std::move(depth_stop))));
  state.trade_task.set(
      runtime::spawn(executor, ws_trades_background(ctx.handle, std::move(trade_rx), std::move(trade_stop))));
  state.volume_task.set(
      runtime::spawn(executor, ws_rtvolume_background(ctx.state, std::move(volume_rx), std::move(volume_stop))));
  state.info_task.set(runtime::spawn(
      executor, ws_info_background(ctx.handle, ctx.state, std::move(info_rx), std::move(info_stop))));

  if (state.luld_enabled.get()) co_await start_luld_task(ctx, symbol);
  co_return std::nullopt;
}

boost::asio::awaitable<void> disconnect_inner(std::shared_ptr<AppState> state) {
  // Signal first, then cancel and await each task in slot order, then the relay client (so no client of an
  // old connection goes on reconnecting), then LULD, then the flags.
  if (auto stop_tx = state->shutdown_tx.take()) stop_tx->send(true);
  // An empty slot is skipped at once, so this also works when nothing has been connected yet.
  co_await stop_task(state->depth_task);
  co_await stop_task(state->trade_task);
  co_await stop_task(state->volume_task);
  co_await stop_task(state->info_task);
  co_await stop_task(state->relay_task);
  co_await stop_luld_task(state);
  // `symbol` is left in place, which lets `disconnect_command` still name it in its event.
  state->connected.set(false);
  state->total_volume.set(0.0);
  state->vwap.set(0.0);
}

runtime::TaskHandle start_auto_connect(const boost::asio::any_io_executor& executor, AppContext ctx,
                                       std::string symbol) {
  return runtime::spawn(executor, auto_connect(std::move(ctx), std::move(symbol)));
}

boost::asio::awaitable<CommandOutcome> connect_command(AppContext ctx, std::string symbol, std::uint64_t depth) {
  auto normalized = normalize_symbol(symbol);
  if (normalized.empty()) co_return CommandOutcome::failure("Symbol cannot be empty");
  // Set after the symbol check and before connecting, so an empty symbol leaves the depth alone
  // and the new depth task starts with the requested one.
  ctx.state->depth.set(std::max(depth, min_depth));
  auto error = co_await connect_inner(ctx, std::move(normalized));
  if (error) co_return CommandOutcome::failure(std::move(*error));
  co_return CommandOutcome::success();
}

boost::asio::awaitable<CommandOutcome> disconnect_command(AppContext ctx) {
  // Serialised with connects, so a disconnect never leaves a just-started connection running, and its
  // event cannot overtake a later connect's.
  auto connecting = co_await ctx.state->connect_lock.lock();
  co_await disconnect_inner(ctx.state);
  const auto symbol = ctx.state->symbol.get();
  const auto rows = ctx.state->ibkr_rows.get();
  emit_event(*ctx.handle, "connection-status", connection_status_payload(false, symbol, rows));
  ctx.handle->set_title("cvL2");
  co_return CommandOutcome::success();
}

}  // namespace quillmark::app
