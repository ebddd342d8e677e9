#pragma once
// The three small connection tasks: trades to the page, volume figures into the state, company
// information into the state and to the page.

#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <optional>
#include <vector>

#include <boost/asio/awaitable.hpp>
#include <nlohmann/json.hpp>

#include "app/alerts/alert_monitor.hpp"
#include "app/connection/large_print.hpp"
#include "app/app_handle.hpp"
#include "app/state.hpp"
#include "src/ibkr.hpp"
#include "src/runtime/queue.hpp"

namespace quillmark::app {

/// The "trade-update" payload: {"time":…,"price":…,"size":…,"exchange":…}.
nlohmann::ordered_json trade_update_payload(const TradeUpdate& trade);

/// Records the relay client may hand each task ahead of it; a full queue makes the client wait.
inline constexpr std::size_t trade_queue_capacity = 1000;
inline constexpr std::size_t volume_queue_capacity = 200;
inline constexpr std::size_t info_queue_capacity = 4;

/// The tape a connection starts from: earlier prints of the day (restored from the journal), oldest first.
struct TapeStart {
  std::vector<TradeUpdate> prints;  ///< every one joins the large-print window, silently
  std::size_t shown = 0;            ///< the last this many of them go to the page first, as the tape had them
};

/// Emits one "trade-update" per trade, in arrival order, each followed at once by its "large-print", and adds
/// it to the next chart column, until cancelled or the queue closes. The large-print window lives and dies with
/// the task, so every connection starts afresh from `start`'s prints (their last `shown` sent to the page first,
/// never to the chart, the order flow or the alerts). The fixed large-print size is read from the live settings with
/// every print, so a new one applies from the next print on. Each print also steps the connection's order flow and
/// volume delta (its side against the quotes in force) and, with its verdict, the connection's `alerts`, if any.
boost::asio::awaitable<void> ws_trades_background(std::shared_ptr<AppHandle> handle, std::shared_ptr<AppState> state,
                                                  runtime::Receiver<TradeUpdate> trades_rx,
                                                  std::shared_ptr<AlertMonitor> alerts = nullptr, TapeStart start = {});

/// Keeps the last positive total volume and VWAP in the state, until cancelled or the queue closes.
boost::asio::awaitable<void> ws_rtvolume_background(std::shared_ptr<AppState> state,
                                                    runtime::Receiver<RtVolumeUpdate> volume_rx);

/// Stores each company description in the state, then emits "company-info"; ends when cancelled, on a closed
/// queue or an element without a description.
boost::asio::awaitable<void> ws_info_background(std::shared_ptr<AppHandle> handle, std::shared_ptr<AppState> state,
                                                runtime::Receiver<std::optional<CompanyInfo>> info_rx);

}  // namespace quillmark::app
