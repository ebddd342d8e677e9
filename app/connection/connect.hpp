#pragma once
// Connecting and disconnecting: the one running connection replaced, stopped or given its LULD task, under
// `connect_lock`, and the start-up auto-connect. The connection itself is `Connection` (connection.hpp).

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <nlohmann/json.hpp>

#include "app/app_context.hpp"
#include "app/commands/command_outcome.hpp"
#include "src/runtime/task.hpp"

namespace quillmark::app {

/// `connect`: checks and normalises `symbol`, keeps the depth (at least `min_depth`) and connects it. Result: null.
boost::asio::awaitable<CommandOutcome> connect_command(AppContext ctx, std::string symbol, std::uint64_t depth);

/// `disconnect`: stops the running connection and tells the page. Result: null.
boost::asio::awaitable<CommandOutcome> disconnect_command(AppContext ctx);

/// `set_luld_enabled`: switches the LULD band feed on or off, starting or stopping the running connection's LULD
/// task under `connect_lock`. Result: null.
boost::asio::awaitable<CommandOutcome> set_luld_enabled_command(AppContext ctx, bool enabled);

/// The "connection-status" payload: {"connected":…,"symbol":…|null,"ibkr_rows":…}.
nlohmann::ordered_json connection_status_payload(bool connected, const std::optional<std::string>& symbol,
                                                 std::int32_t ibkr_rows);

/// Connects `symbol` (already trimmed and upper-cased), tearing down any running connection first, under
/// `connect_lock`. No step of it fails. Runtime tasks only.
boost::asio::awaitable<void> connect_inner(AppContext ctx, std::string symbol);

/// A new connection's picture: a fresh book, statistics, company line, chart, order flow and volume delta for
/// `symbol`. Callers hold `connect_lock`.
void start_fresh(AppState& state, const std::string& symbol);

/// The program goes back to live data: a replay being played (already stopped) is forgotten, the clock is the
/// wall's again, and the page hears "replay-status" null. Callers hold `connect_lock`.
void end_replay(AppContext& ctx);

/// Stops whatever connection runs (see `Connection::stop`), logs "LULD WS disconnected", then sets
/// `connected` false and the volume figures back to 0. Emits no "connection-status". Caller holds
/// `connect_lock`. Runtime tasks only.
boost::asio::awaitable<void> disconnect_inner(std::shared_ptr<AppState> state);

/// Starts the LULD task of the running connection, if any (replacing one that runs). Caller holds
/// `connect_lock`. Runtime tasks only.
boost::asio::awaitable<void> start_luld_task(AppContext ctx);

/// Stops the running connection's LULD task, if any, then logs INFO "LULD WS disconnected". Caller holds
/// `connect_lock`. Runtime tasks only.
boost::asio::awaitable<void> stop_luld_task(std::shared_ptr<AppState> state);

/// Starts the start-up auto-connect to `symbol` (already normalised, not empty) on `executor`; on failure it
/// logs ERROR "Auto-connect failed: <error>". The handle may be ignored. Any thread.
runtime::TaskHandle start_auto_connect(const boost::asio::any_io_executor& executor, AppContext ctx,
                                       std::string symbol);

}  // namespace quillmark::app
