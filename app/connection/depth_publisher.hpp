#pragma once
// The depth publisher: applies every depth record to the book at once and, on a fixed beat, publishes
// the aggregated book with its statistics when something changed.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <boost/asio/awaitable.hpp>
#include <boost/container/small_vector.hpp>

#include "app/alerts/alert_monitor.hpp"
#include "app/app_handle.hpp"
#include "app/replay/beat_gate.hpp"
#include "app/state.hpp"
#include "src/book.hpp"
#include "src/feed_limits.hpp"
#include "src/metrics.hpp"
#include "src/runtime/queue.hpp"

namespace quillmark::app {

/// The order flow of one published level (a group's sums when grouped), for the columns shown.
struct LevelFlow {
  /// Sets only the members' own initial values: a publish makes one per level, and a value-initialised aggregate
  /// would clear the whole of it (the venues' inline room included) first.
  LevelFlow() noexcept {}  // NOLINT(modernize-use-equals-default): `= default` would clear it again

  std::int64_t traded = 0;  ///< printed on this side in the window
  std::int64_t hidden = 0;  ///< of that, what no decrease matched
  std::int64_t beyond = 0;  ///< printed beyond the size that was showing (the hidden-size mark)
  std::int64_t flow = 0;    ///< stacked minus pulled in the window; 0 when smaller than the minimum change
  /// The same per venue (by id), those not 0; a few venues at most change one price, so they are kept inline.
  boost::container::small_vector<std::pair<std::uint16_t, std::int64_t>, 4> venue_flow;
  orderflow::SessionFigures session;  ///< printed at its prices since the connection opened

  bool operator==(const LevelFlow&) const = default;
};

/// The payload of one "depth-update".
struct DepthUpdatePayload {
  std::vector<AggregatedLevel> bids;  ///< best (highest) first, at most `depth` levels
  std::vector<AggregatedLevel> asks;  ///< best (lowest) first, at most `depth` levels
  std::optional<double> spread;       ///< best ask minus best bid when both exist
  std::optional<double> best_bid;
  std::optional<double> best_ask;
  std::uint64_t update_count = 0;
  PublishMetrics metrics;
  double total_volume = 0.0;
  double vwap = 0.0;
  /// Records of this connection refused so far: the counts the page adds to the update count.
  struct Refused {
    std::uint64_t malformed = 0;         ///< relay records and snapshot rows that did not decode
    std::uint64_t other_symbol = 0;      ///< relay records and LULD bands naming another symbol
    std::uint64_t book_full = 0;         ///< records for new positions beyond the book's bound
    std::uint64_t impossible_price = 0;  ///< rows, prints and LULD bands at a price no US stock has

    bool operator==(const Refused&) const = default;
  } refused;
  /// The price groups of `bids` and `asks`, in ticks (1: every price its own level); the best prices, the spread
  /// and the statistics are of the exact book.
  std::int64_t grouping = 1;
  /// The ladder's order-flow columns shown; none: the levels carry no order flow.
  OrderFlowSettings columns;
  std::vector<LevelFlow> bid_flow;       ///< one per level of `bids` while a column is shown
  std::vector<LevelFlow> ask_flow;       ///< one per level of `asks`
  std::vector<std::string> venue_names;  ///< the order flow's venues by id, for `LevelFlow::venue_flow`
};

/// The text of one "depth-update" and what was left out of it to keep it within its bound.
struct DepthUpdateText {
  std::string json;
  std::size_t levels_left_out = 0;  ///< levels farthest from the best prices, both sides together
};

/// The refused counts of the running connection as the state holds them now. Any thread.
DepthUpdatePayload::Refused refused_now(AppState& state);

/// The JSON text of a "depth-update": keys in payload order, null for absent values, numbers in their
/// shortest round-trip form; a level with summed venues gets "more":{"venues":N,"size":S} after its
/// "exchanges", and, for the columns shown, its order flow: "traded", "hidden", "beyond" ("Traded"), "flow" and
/// "venue_flow" {"ARCA":-300,…} ("±"), "session" [at_bid,at_ask,inside] ("Session"), each left out when 0 (the
/// page knows which columns it shows; the payload's keys stay those of a ladder without them). When the text would
/// be longer than `max_bytes`, the
/// levels farthest from the best prices are left out, from the side that keeps more of them first, until it fits.
/// Written directly, without a document tree: this runs on every publish.
DepthUpdateText depth_update_json(const DepthUpdatePayload& payload,
                                  std::size_t max_bytes = limits::depth_update_bytes);

/// Builds one publish from the state: the depth, one consistent picture of the book, the statistics
/// (recorded as one publish), the volume figures and the order flow of the columns shown, each lock taken and
/// released in turn. Any thread.
DepthUpdatePayload build_depth_update(AppState& state);

/// The "cvd-update" payload: {"cvd":N,"reset":true|false}.
std::string cvd_update_json(std::int64_t cvd, bool reset);

/// Records the relay client may hand the depth task ahead of it; a full queue makes the client wait.
inline constexpr std::size_t depth_queue_capacity = 1000;

/// The connection's depth task: applies records from `depth_rx` to the book, publishes on the beat of
/// `state->timings.beat` when something changed, keeps a chart column on every beat (sent while the chart is
/// shown as "chart-column", or as a "chart-idle" now and then when it repeats the one before: `ChartBeatSender`)
/// and gives its best prices to the connection's `alerts`, if any, then ends the beat on `handle` (`end_beat`, after
/// the beat's events, so the page gets them with whatever else came since the last beat); ends when cancelled (logging
/// "WS depth background task shutting down") or — reporting the connection as ended — when the relay client has gone.
boost::asio::awaitable<void> ws_depth_background(std::shared_ptr<AppHandle> handle, std::shared_ptr<AppState> state,
                                                 runtime::Receiver<DepthUpdate> depth_rx,
                                                 std::shared_ptr<AlertMonitor> alerts = nullptr);

/// The depth task of a replay: the same application of records and the same beat as `ws_depth_background`, but
/// each beat at the recorded moment `gate` opens (once every record before it is queued), not on the wall clock.
boost::asio::awaitable<void> ws_depth_replay_background(std::shared_ptr<AppHandle> handle,
                                                        std::shared_ptr<AppState> state,
                                                        runtime::Receiver<DepthUpdate> depth_rx,
                                                        std::shared_ptr<AlertMonitor> alerts,
                                                        std::shared_ptr<replay::BeatGate> gate);

}  // namespace quillmark::app
