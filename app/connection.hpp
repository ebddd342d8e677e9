#pragma once
// Starting and ending a connection: the relay client, the four queues, the forwarding tasks and the LULD
// task of one symbol, and the "connection-status" event.

#include <optional>
#include <string>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <nlohmann/json.hpp>

#include "app/commands.hpp"
#include "src/runtime/task.hpp"

namespace quillmark::app {

/// Queue capacities of one connection.
inline constexpr std::size_t depth_queue_capacity = 1000;
inline constexpr std::size_t trade_queue_capacity = 1000;
inline constexpr std::size_t volume_queue_capacity = 200;
inline constexpr std::size_t info_queue_capacity = 4;

/// The "connection-status" payload: {"connected":…,"symbol":…|null,"ibkr_rows":…}.
nlohmann::ordered_json connection_status_payload(bool connected, const std::optional<std::string>& symbol,
                                                 std::int32_t ibkr_rows);

/// Connects `symbol` (already trimmed and upper-cased), tearing down any running connection first, under
/// `connect_lock`. Returns an error text, or nullopt on success (no step fails today). Runtime tasks only.
boost::asio::awaitable<std::optional<std::string>> connect_inner(AppContext ctx, std::string symbol);

/// Stops whatever connection runs: stop signal, forwarding tasks in slot order, the relay client, the LULD
/// task, then `connected` false and the volume figures back to 0. Emits nothing. Caller holds
/// `connect_lock`. Runtime tasks only.
boost::asio::awaitable<void> disconnect_inner(std::shared_ptr<AppState> state);

/// Starts the start-up auto-connect to `symbol` (already normalised, not empty) on `executor`; on failure it
/// logs ERROR "Auto-connect failed: <error>". The handle may be ignored. Any thread.
runtime::TaskHandle start_auto_connect(const boost::asio::any_io_executor& executor, AppContext ctx,
                                       std::string symbol);

}  // namespace quillmark::app
