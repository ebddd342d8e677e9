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

#include "app/alert_monitor.hpp"
#include "app/app_handle.hpp"
#include "app/state.hpp"
#include "src/ibkr.hpp"
#include "src/runtime/queue.hpp"

namespace quillmark::app {

/// The "trade-update" payload: {"time":…,"price":…,"size":…,"exchange":…}.
nlohmann::ordered_json trade_update_payload(const TradeUpdate& trade);

/// Where the size a print must reach to be large comes from.
enum class LargePrintBasis {
  learning,  ///< fewer than `LargePrintWindow::min_prints` prints known and no fixed size: nothing is large
  p95,       ///< the 95th percentile of the known sizes
  fixed,     ///< the fixed size the user set
};

/// Whether one print is large, and the rule that said so.
struct LargePrintVerdict {
  bool large = false;
  std::optional<std::int64_t> threshold;  ///< a print of at least this size is large; none while learning
  LargePrintBasis basis = LargePrintBasis::learning;
  std::size_t prints = 0;  ///< how many earlier sizes the print was judged against (at most `capacity`)

  bool operator==(const LargePrintVerdict&) const = default;
};

/// The sizes of the last 500 prints of one connection, and the rule that marks a print as large. Each print is
/// judged against the sizes of the prints before it, then its own size joins them. It is large when its size is
/// at or above the fixed size, if the user set one; otherwise, once at least 50 sizes are known, at or above
/// their 95th percentile by the nearest-rank method: of the n known sizes in ascending order, the one at rank
/// ceil(0.95 n) counting from 1 (so at least 95 % of the sizes are at or below it); with fewer, nothing is
/// large. Not thread-safe; owned by one task.
class LargePrintWindow {
 public:
  static constexpr std::size_t capacity = 500;   ///< sizes kept; the oldest goes when a new one comes
  static constexpr std::size_t min_prints = 50;  ///< sizes needed before the percentile applies

  /// Judges one print by the rule in force (`fixed_size` when the user set one, else the percentile), then adds
  /// its size, forgetting the oldest beyond `capacity`.
  LargePrintVerdict add(std::int64_t size, std::optional<std::int64_t> fixed_size);

  /// The 95th percentile of the known sizes (nearest rank); none while fewer than `min_prints` are known.
  [[nodiscard]] std::optional<std::int64_t> p95() const;

  [[nodiscard]] std::size_t size() const { return arrival_.size(); }

 private:
  std::deque<std::int64_t> arrival_;  // the known sizes, oldest first
  std::vector<std::int64_t> sorted_;  // the same sizes in ascending order
};

/// The "large-print" payload that follows each "trade-update": {"large":…,"threshold":…|null,
/// "basis":"learning"|"p95"|"fixed","prints":…}.
nlohmann::ordered_json large_print_payload(const LargePrintVerdict& verdict);

/// Distinct prints a chart column keeps; a hostile feed's flood of distinct prices beyond it goes on the tape only.
inline constexpr std::size_t chart_prints_per_beat = 1000;

/// Adds one print to those waiting for the next chart column: folded into the one before when it has the same
/// price and tick, and past `chart_prints_per_beat` distinct prints into one of the same price and tick or not
/// at all.
void add_chart_print(std::vector<ChartPrint>& pending, const ChartPrint& print);

/// Records the relay client may hand each task ahead of it; a full queue makes the client wait.
inline constexpr std::size_t trade_queue_capacity = 1000;
inline constexpr std::size_t volume_queue_capacity = 200;
inline constexpr std::size_t info_queue_capacity = 4;

/// Emits one "trade-update" per trade, in arrival order, each followed at once by its "large-print", and adds
/// it to the next chart column, until cancelled or the queue closes. The large-print window lives and dies with
/// the task, so every connection starts afresh. The fixed large-print size is read from the live settings with every
/// print, so a new one applies from the next print on. Each print also steps the connection's order flow and volume
/// delta (its side against the quotes in force) and, with its verdict, the connection's `alerts`, if any.
boost::asio::awaitable<void> ws_trades_background(std::shared_ptr<AppHandle> handle, std::shared_ptr<AppState> state,
                                                  runtime::Receiver<TradeUpdate> trades_rx,
                                                  std::shared_ptr<AlertMonitor> alerts = nullptr);

/// Keeps the last positive total volume and VWAP in the state, until cancelled or the queue closes.
boost::asio::awaitable<void> ws_rtvolume_background(std::shared_ptr<AppState> state,
                                                    runtime::Receiver<RtVolumeUpdate> volume_rx);

/// Stores each company description in the state, then emits "company-info"; ends when cancelled, on a closed
/// queue or an element without a description.
boost::asio::awaitable<void> ws_info_background(std::shared_ptr<AppHandle> handle, std::shared_ptr<AppState> state,
                                                runtime::Receiver<std::optional<CompanyInfo>> info_rx);

}  // namespace quillmark::app
