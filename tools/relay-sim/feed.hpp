#pragma once
// The two simulated feeds of one subscription as timed event streams: what the relay (/api/ws/l2) and
// the LULD feed (/api/ws/luld) send to one subscriber, each event stamped with its feed time. The
// streams depend only on the symbol, the seed and the settings, never on the wall clock, so the same
// inputs give the same events; the server decides when each one goes out.

#include <cstdint>
#include <deque>
#include <limits>
#include <string>
#include <variant>
#include <vector>

#include "src/book.hpp"
#include "src/ibkr.hpp"
#include "tools/relay-sim/market.hpp"

namespace quillmark::relay_sim {

/// The rows of the book as they stand right after subscribing, as inserts: bids first, then asks.
struct SnapshotEvent {
  std::vector<DepthUpdate> bids;
  std::vector<DepthUpdate> asks;
};
/// The relay's application-level keep-alive; the subscriber answers with a pong message.
struct PingEvent {};
/// A note about the relay's own state.
struct StatusEvent {
  std::string status;
  std::string message;
};
/// One LULD band.
struct LuldBandEvent {
  std::string symbol;
  double limit_up = 0.0;
  double limit_down = 0.0;
  std::string indicator;  ///< "A" for the opening band of a subscription, "B" for intra-day updates
};

/// Everything a simulated feed sends.
using SimEvent = std::variant<SnapshotEvent, DepthUpdate, TradeUpdate, RtVolumeUpdate, CompanyInfo, LuldBandEvent,
                              PingEvent, StatusEvent>;

/// One event and its feed time: seconds after the subscription.
struct TimedEvent {
  double at = 0.0;
  SimEvent event;
};

/// Pace and content of the relay feed.
struct L2Settings {
  double rate = 40.0;             ///< depth messages per second
  int rows = 20;                  ///< visible rows per side
  double trade_rate = 2.0;        ///< mean marketable orders per second (one or more prints each); 0 for no trades
  double ping_interval = 5.0;     ///< seconds between "Ping" messages
  double status_interval = 30.0;  ///< seconds between "Status" messages; 0 for none
  /// Depth records per subscription (snapshot rows included), after which only keep-alives follow;
  /// 0 for no limit. Load runs use it to know exactly how many records the viewer should count.
  std::uint64_t depth_limit = 0;
  std::int64_t session_start_ms = 9 * 3'600'000 + 30 * 60'000;  ///< clock time of feed time 0, ms after midnight
};

/// Pace of the LULD feed.
struct LuldSettings {
  double ping_interval = 5.0;   ///< seconds between "Ping" messages
  double check_interval = 5.0;  ///< seconds between bands (recomputed, or the current one restated)
};

/// The relay feed of one symbol: snapshot, company details and volume first, then depth messages at
/// the set rate interleaved with trades (marketable orders at the trade rate, and the levels the price
/// moves through, each print followed at once by the rows that show what it took; now and then a print at the
/// midpoint or off-exchange), volume after each trade, pings and status notes.
class L2Feed {
 public:
  /// The feed of `symbol` for `seed`.
  L2Feed(const std::string& symbol, std::uint64_t seed, const L2Settings& settings);

  /// The next event; the stream never ends.
  TimedEvent next();

  /// Depth records handed out so far, snapshot rows included.
  [[nodiscard]] std::uint64_t depth_records() const { return depth_records_; }
  /// The model's book; its rows are what a subscriber holds once the feed is settled().
  [[nodiscard]] const DepthBook& book() const { return book_; }
  /// Whether every row message the book owes has been handed out.
  [[nodiscard]] bool settled() const;

 private:
  [[nodiscard]] bool depth_allowed() const;
  /// Queues each print at feed time `at`, followed by the volume and VWAP it makes.
  void tape(const std::vector<Print>& prints, double at);
  /// Queues the rows owed and then `changes` at feed time `at`, all at once, each counted toward the depth rate.
  void burst(const std::vector<DepthUpdate>& changes, double at);
  /// Queues an off-exchange print ("FINRA") at feed time `at`: at the midpoint of the spread or at the touch,
  /// with the volume and VWAP it makes.
  void print_away(double at);

  L2Settings settings_;
  SymbolProfile profile_;
  PricePath path_;
  Rng rng_;
  DepthBook book_;
  std::deque<TimedEvent> ready_;      // events due at once, in order
  std::deque<DepthUpdate> pending_;   // row messages owed, sent at the depth rate
  std::uint64_t depth_messages_ = 0;  // depth messages paced so far (excludes the snapshot)
  std::uint64_t depth_records_ = 0;
  double last_move_ = 0.0;  // feed time the book last moved
  double next_trade_ = std::numeric_limits<double>::infinity();
  double next_ping_;
  double next_status_ = std::numeric_limits<double>::infinity();
  std::int64_t traded_volume_;
  double traded_value_;  // dollars
};

/// The LULD feed of one symbol: the band right after subscribing, then every few seconds either a new
/// band, when the reference price (the mean of the last five minutes) has moved by 1% or more, or the
/// current one again, so a subscriber that missed the first one soon has it; and pings.
class LuldFeed {
 public:
  /// The feed of `symbol` for `seed`; its prices follow the same walk as the relay feed's.
  LuldFeed(const std::string& symbol, std::uint64_t seed, const LuldSettings& settings);

  /// The next event; the stream never ends.
  TimedEvent next();

 private:
  [[nodiscard]] LuldBandEvent band(std::int64_t reference_cents, const char* indicator) const;

  LuldSettings settings_;
  SymbolProfile profile_;
  PricePath path_;
  bool opened_ = false;
  std::int64_t published_reference_;
  std::deque<std::int64_t> samples_;  // the anchor once a second over the last five minutes
  double next_sample_ = 0.0;
  double next_ping_;
  double next_check_;
};

/// "HH:MM:SS" of `ms` milliseconds after midnight (wrapping past midnight).
[[nodiscard]] std::string clock_text(std::int64_t ms);

}  // namespace quillmark::relay_sim
