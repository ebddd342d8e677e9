#pragma once
// The chart's history: one column per publish beat of the book at the feed's own price resolution, with the
// beat's prints, best prices, VWAP and LULD band, kept for the last 30 minutes of a connection, so that any
// picture the page draws can be drawn again from here.

#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "app/orderflow/attribution.hpp"
#include "src/book.hpp"

namespace quillmark::app {

/// One print as the chart draws it. Prices are in units of $0.0001 throughout the chart's history.
struct ChartPrint {
  std::int64_t price = 0;
  std::int64_t size = 0;
  std::int8_t tick = 0;  ///< 1 above the print before, -1 below it, 0 at the same price or the first
  bool large = false;    ///< the tape marks it large

  bool operator==(const ChartPrint&) const = default;
};

/// The LULD band in force, in price units.
struct ChartBand {
  std::int64_t up = 0;
  std::int64_t down = 0;

  bool operator==(const ChartBand&) const = default;
};

/// One beat of the chart, or a bucket of consecutive beats (`span` > 1) when a history is reduced.
struct ChartColumn {
  std::uint64_t id = 0;         ///< rises by one per beat of a connection, from 1; a bucket has its last beat's id
  std::int64_t time_ms = 0;     ///< milliseconds since the Unix epoch of the (first) beat
  std::uint32_t span = 1;       ///< beats covered
  std::vector<PriceSize> bids;  ///< best (highest) first; in a bucket, each price's mean size over the span
  std::vector<PriceSize> asks;  ///< best (lowest) first
  std::optional<std::int64_t> best_bid;
  std::optional<std::int64_t> best_ask;
  std::optional<std::int64_t> vwap;
  std::optional<ChartBand> band;
  std::vector<ChartPrint> prints;  ///< in arrival order; in a bucket, summed per price and tick
  /// The beat's order flow per price and side (traded, stacked, pulled, hidden), by price; in a bucket, summed.
  std::vector<orderflow::BeatFlow> flow;
  std::int64_t cvd = 0;    ///< the cumulative volume delta at the beat's end
  bool cvd_reset = false;  ///< the delta started again in this beat (in a bucket: in one of its beats)
  /// Milliseconds since the beat before, when the viewer was not running between them (the day's earlier
  /// connections restored from the journal, and the restart itself); 0 when the beats follow on. In a bucket, summed.
  std::int64_t gap_ms = 0;

  bool operator==(const ChartColumn&) const = default;
};

using ChartColumnPtr = std::shared_ptr<const ChartColumn>;

/// The columns of one connection, oldest first, at most `capacity`. Columns are shared and never change once
/// kept, so a reader copies the pointers under the owner's lock and reads them outside it. Not thread-safe.
class ChartHistory {
 public:
  static constexpr std::size_t default_capacity = 18'000;  ///< 30 minutes of 100 ms beats
  static constexpr std::size_t levels_per_side = 100;      ///< book levels kept per side and beat

  explicit ChartHistory(std::size_t capacity = default_capacity) : capacity_(capacity) {}

  /// Gives `column` the next id, keeps it, adds its traded flow to the profile and forgets the oldest column
  /// beyond the capacity; returns it.
  ChartColumnPtr add(ChartColumn column);

  /// The kept columns with an id above `after` (all of them when none), oldest first.
  [[nodiscard]] std::vector<ChartColumnPtr> since(std::optional<std::uint64_t> after) const;

  /// The id of the newest column; none while empty.
  [[nodiscard]] std::optional<std::uint64_t> newest() const;

  /// The newest column itself; null while empty.
  [[nodiscard]] ChartColumnPtr newest_column() const;

  [[nodiscard]] std::size_t size() const { return columns_.size(); }

  /// The viewer was not running since the newest column: the next beat is marked with the gap (`take_gap`).
  void mark_gap() { gap_marked_ = true; }
  /// The gap a beat at `time_ms` follows, once after `mark_gap` (0 when none was marked or no column is kept).
  [[nodiscard]] std::int64_t take_gap(std::int64_t time_ms);

  /// Adds the volume traded at each price before the kept columns (a restored day's earlier stretch) to the
  /// profile.
  void carry_profile(const std::unordered_map<orderflow::Price, orderflow::SessionFigures>& earlier);

  /// The volume traded at each price in every column kept since the connection opened (forgotten ones too), by
  /// side and rising price: the profile the columns sent so far add up to, so a page that adds the traded flow
  /// of the columns after these draws what a fresh fetch draws.
  [[nodiscard]] std::vector<std::pair<orderflow::Price, orderflow::SessionFigures>> profile() const;

 private:
  std::size_t capacity_;
  std::uint64_t next_id_ = 1;
  std::deque<ChartColumnPtr> columns_;
  std::unordered_map<orderflow::Price, orderflow::SessionFigures> profile_;
  bool gap_marked_ = false;
};

/// Adds the traded volume of one beat's order flow to a profile of at most `Attribution::max_session_prices` prices.
void add_traded_flow(std::unordered_map<orderflow::Price, orderflow::SessionFigures>& profile,
                     const std::vector<orderflow::BeatFlow>& flow);

/// Merges consecutive columns into `buckets` columns when there are more than that (the last bucket ending at
/// the newest column), so a long history crosses to the page at the size of its picture: a price's size is its
/// mean over the bucket's beats (a beat without it counts 0), best prices, VWAP and band are the last beat's,
/// prints of one price and tick are summed (large if one was). Fewer columns come back unchanged.
[[nodiscard]] std::vector<ChartColumnPtr> reduce_columns(const std::vector<ChartColumnPtr>& columns,
                                                         std::size_t buckets);

/// The "chart-column" payload: {"id","time","span","bids":[[price,size]…],"asks":[…],"best_bid","best_ask",
/// "vwap","band":{"up","down"}|null,"prints":[[price,size,tick,large]…],"flow":[[price,side,traded,stacked,pulled,
/// hidden,beyond]…],"cvd":N,"cvd_reset":true|false}, absent values as null; a flow side is 0 bid, 1 ask, 2 inside;
/// then ,"gap":ms when the viewer was not running before the beat.
[[nodiscard]] std::string chart_column_json(const ChartColumn& column);

/// About how many bytes `chart_history_json` writes for `columns` and a profile of `profile_prices` prices (never
/// fewer than a few hundred).
[[nodiscard]] std::size_t chart_history_bytes(const ChartColumn* newest_column,
                                              const std::vector<ChartColumnPtr>& columns,
                                              std::size_t profile_prices = 0);

/// Room `chart_history_json` leaves in its text's buffer for an envelope the caller writes around it, so the
/// reply is never copied whole again.
inline constexpr std::size_t chart_history_envelope = 32;

/// The `get_chart_history` result: {"beat_ms":…,"newest":id|null,"newest_column":{…}|null,"columns":[…],
/// "profile":[[price,at_bid,at_ask,inside]…]}, where "newest_column" is the newest beat whole (not a bucket): the
/// column that beats not sent repeat; "profile" is the volume printed at each price since the connection opened,
/// by rising price.
[[nodiscard]] std::string chart_history_json(
    std::uint64_t beat_ms, const ChartColumn* newest_column, const std::vector<ChartColumnPtr>& columns,
    const std::vector<std::pair<orderflow::Price, orderflow::SessionFigures>>& profile = {});

}  // namespace quillmark::app
