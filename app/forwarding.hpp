#pragma once
// The three small connection tasks: trades to the page, volume figures into the state, company
// information into the state and to the page.

#include <memory>
#include <optional>

#include <boost/asio/awaitable.hpp>
#include <nlohmann/json.hpp>

#include "app/app_handle.hpp"
#include "app/state.hpp"
#include "src/ibkr.hpp"
#include "src/runtime/queue.hpp"
#include "src/runtime/watch.hpp"

namespace quillmark::app {

/// The "trade-update" payload: {"time":…,"price":…,"size":…,"exchange":…}.
nlohmann::ordered_json trade_update_payload(const TradeUpdate& trade);

/// Emits one "trade-update" per trade, in arrival order, until stopped or the queue closes.
boost::asio::awaitable<void> ws_trades_background(std::shared_ptr<AppHandle> handle,
                                                  runtime::Receiver<TradeUpdate> trades_rx,
                                                  runtime::WatchReceiver stop_rx);

/// Keeps the last positive total volume and VWAP in the state, until stopped or the queue closes.
boost::asio::awaitable<void> ws_rtvolume_background(std::shared_ptr<AppState> state,
                                                    runtime::Receiver<RtVolumeUpdate> volume_rx,
                                                    runtime::WatchReceiver stop_rx);

/// Stores each company description in the state, then emits "company-info"; ends on a stop, a closed
/// queue or an element without a description.
boost::asio::awaitable<void> ws_info_background(std::shared_ptr<AppHandle> handle, std::shared_ptr<AppState> state,
                                                runtime::Receiver<std::optional<CompanyInfo>> info_rx,
                                                runtime::WatchReceiver stop_rx);

}  // namespace quillmark::app
