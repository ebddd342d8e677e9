#pragma once
// The alert rules of one symbol, apart from any I/O: an engine stepped by what the connection sees (prints, the
// best prices at each beat, the LULD band, the relay feed's health, the passing of time) that says which alerts
// fire. Time is an input in milliseconds since the Unix epoch; the engine reads no clock and touches no socket.
//
// The rules:
// - price: a print at or through the level, compared with the print before, fires (a jump across fires too): up
//   when the print before was below the level and this one is at or above it, down the other way round. With no
//   print for `quote_fallback_ms`, the best bid crossing up and the best ask crossing down (beat to beat) count as
//   well. After firing, the alert re-arms only once a price has moved away from the level by the hysteresis,
//   max(0.10 % of the level, 2 ticks): below it for "up", above it for "down", either way for "either".
// - luld: the last print within distance_percent of either limit of the band in force fires (when the print or the
//   band moves); near one limit it re-arms once the last print is farther than that from the limit by the
//   limit's hysteresis.
// - large_print: a print the tape marks large fires, or with min_size, a print of at least that size.
// - feed: the relay feed not live for longer than after_seconds fires; live again afterwards fires once more.
// - Cooldown: an alert notifies at most once per `alert_cooldown_ms`. A firing within it is held back and counted;
//   once the cooldown is over the latest held firing is notified, its text ending "(N more)" for the others.
//   "once": the alert is disabled when it fires.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "app/alerts/alert.hpp"
#include "src/feed_health.hpp"

namespace quillmark::app {

/// An alert notifies at most once in this long.
inline constexpr std::int64_t alert_cooldown_ms = 10'000;
/// Without a print for this long, the best bid and ask count for price alerts too.
inline constexpr std::int64_t quote_fallback_ms = 5'000;

/// One print as the rules see it.
struct AlertPrint {
  std::int64_t price = 0;  ///< in units of $0.0001 (`grouping_key`)
  std::int64_t size = 0;
  bool large = false;  ///< the tape's large-print rule marks it large
  std::int64_t time_ms = 0;
};

/// The LULD band in force, in units of $0.0001.
struct AlertBand {
  std::int64_t up = 0;
  std::int64_t down = 0;

  bool operator==(const AlertBand&) const = default;
};

/// One notification of an alert.
struct AlertFiring {
  std::uint64_t id = 0;
  AlertKind kind = AlertKind::price;
  std::string text;           ///< "ABAT crossed up through 12.34 at 12.35", "… (3 more)" after held firings
  std::int64_t time_ms = 0;   ///< when it fired (for a held firing, when it was held back)
  std::uint64_t repeats = 0;  ///< firings held back by the cooldown besides this one
  bool disabled = false;      ///< a "once" alert, disabled by this firing

  bool operator==(const AlertFiring&) const = default;
};

/// The rules of one symbol's alerts. Each step first runs the time rules up to its time, then its own; it returns the
/// firings in that order.
/// Time never runs backwards inside the engine: an earlier time than one already seen counts as that one.
/// Not thread-safe; its owner serialises the steps.
class AlertEngine {
 public:
  /// An engine for `symbol` (as texts name it) with `alerts`, started at `now_ms` with the feed not yet live.
  AlertEngine(std::string symbol, std::vector<Alert> alerts, std::int64_t now_ms);

  /// Replaces the alerts. One whose definition is unchanged keeps its state (armed or not, cooldown, held
  /// firings); a new or changed one starts afresh.
  void set_alerts(std::vector<Alert> alerts);

  /// The alerts as the engine holds them ("once" alerts disabled once fired).
  [[nodiscard]] std::vector<Alert> alerts() const;

  /// A print: price, LULD and large-print rules.
  [[nodiscard]] std::vector<AlertFiring> on_print(const AlertPrint& print);

  /// The best bid and ask at a beat (none for an empty side), for the price rule's fallback.
  [[nodiscard]] std::vector<AlertFiring> on_quote(std::optional<std::int64_t> bid, std::optional<std::int64_t> ask,
                                                  std::int64_t now_ms);

  /// The LULD band in force (none without one). An unchanged band changes nothing.
  [[nodiscard]] std::vector<AlertFiring> on_band(std::optional<AlertBand> band, std::int64_t now_ms);

  /// The relay feed's health.
  [[nodiscard]] std::vector<AlertFiring> on_feed(FeedState state, std::int64_t now_ms);

  /// The passing of time: held firings whose cooldown is over, a feed not live for too long.
  [[nodiscard]] std::vector<AlertFiring> on_tick(std::int64_t now_ms);

 private:
  // One alert and its state.
  struct Watch {
    Alert alert;
    std::int64_t level = 0;        // price: the level in units
    std::int64_t hysteresis = 0;   // price: how far a price must move away to re-arm, in units
    bool armed = true;             // price: may fire; luld: may fire near the up limit
    bool armed_down = true;        // luld: may fire near the down limit
    bool feed_down = false;        // feed: "not live" fired; "live again" follows
    std::int64_t quiet_until = 0;  // no notification before this time; 0: none yet
    std::uint64_t held = 0;        // firings held back by the cooldown
    AlertFiring latest_held;       // the newest of them
  };
  enum class Source : std::uint8_t { print, bid, ask };

  static Watch watch_of(const Alert& alert);

  std::int64_t advance(std::int64_t now_ms);
  void run_time_rules(std::int64_t now, std::vector<AlertFiring>& out);
  void observe_price(Source source, std::optional<std::int64_t> before, std::int64_t now_price, std::int64_t now,
                     std::vector<AlertFiring>& out);
  void check_luld(std::int64_t now, std::vector<AlertFiring>& out);
  void fire(Watch& watch, std::string text, std::int64_t now, std::vector<AlertFiring>& out);

  std::string symbol_;
  std::vector<Watch> watches_;
  std::int64_t now_ = 0;
  std::optional<std::int64_t> last_print_;  // price
  std::int64_t last_print_ms_ = 0;          // the engine's start until the first print
  std::optional<std::int64_t> last_bid_;
  std::optional<std::int64_t> last_ask_;
  std::optional<AlertBand> band_;
  bool feed_live_ = false;
  FeedState feed_state_ = FeedState::connecting;
  std::int64_t not_live_since_ = 0;
};

/// A price in units of $0.0001 as texts show it: at least two decimals, more only when it has them ("12.34",
/// "0.50", "0.1234", "12.345").
[[nodiscard]] std::string alert_price_text(std::int64_t units);

}  // namespace quillmark::app
