#pragma once
// The LULD band feed: a second WebSocket connection that reports the symbol's price band, its task
// control and its two events.

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include <boost/asio/awaitable.hpp>
#include <nlohmann/json.hpp>

#include "app/app_handle.hpp"
#include "app/state.hpp"
#include "src/feed_tap.hpp"
#include "src/refused_records.hpp"

namespace quillmark::app {

/// One band of the feed, as the page receives it in "luld-update".
struct LuldUpdatePayload {
  std::string symbol;                    ///< empty when absent or not a string
  double limit_up = 0.0;                 ///< 0 when absent or not a number
  double limit_down = 0.0;               ///< 0 when absent or not a number
  std::optional<std::string> indicator;  ///< null unless a string
};

/// {"symbol":…,"limit_up":…,"limit_down":…,"indicator":…|null}.
void to_json(nlohmann::ordered_json& out, const LuldUpdatePayload& payload);

/// The feed's "Ping": answer with the pong message.
struct LuldPing {};
/// Anything else: not JSON, no string "type", a band without "data", an unknown type.
struct LuldIgnored {};

/// What one text frame of the LULD feed means.
using LuldMessage = std::variant<LuldIgnored, LuldPing, LuldUpdatePayload>;

/// Decodes one text frame of the LULD feed. Never throws.
LuldMessage decode_luld_message(std::string_view text);

/// One decoded band of `symbol`'s feed: kept in `state.luld_band` and sent as "luld-update", unless it names another
/// symbol or holds an impossible price (refused, counted, one WARN line for the first). Any thread.
void take_luld_band(AppHandle& handle, AppState& state, const std::string& symbol, RefusedRecords& refused,
                    LuldUpdatePayload band);

/// The "luld-connection-status" payload: {"connected":…}.
nlohmann::ordered_json luld_connection_status_payload(bool connected);

/// The LULD task: connects to `url`, subscribes to `symbol`, emits the bands and its link state, reports
/// its health, and reconnects after every failure following the reconnect pause, until cancelled. The last band is kept
/// in `state->luld_band`; a band naming another symbol is ignored and counted in `refused` (one WARN line for the
/// first). `tap`, when given, is told of every text frame before it is decoded.
boost::asio::awaitable<void> luld_background(std::shared_ptr<AppHandle> handle, std::string symbol, std::string url,
                                             std::shared_ptr<AppState> state,
                                             std::shared_ptr<RefusedRecords> refused = nullptr,
                                             std::shared_ptr<FeedTap> tap = nullptr);

}  // namespace quillmark::app
