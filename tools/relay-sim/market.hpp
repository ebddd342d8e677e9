#pragma once
// The simulated market of one symbol: a seeded random source, the symbol's profile, a mid price that
// trends and reverts in ticks as a function of feed time, and a venue book whose visible rows are
// numbered from 0 per side the way a broker's depth feed numbers them.

#include <cstdint>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include "src/book.hpp"
#include "src/ibkr.hpp"

namespace quillmark::relay_sim {

/// A reproducible random source. The engine's sequence is fixed by the C++ standard; the mappings
/// below are ours, so a seed gives the same market with every standard library.
class Rng {
 public:
  /// A source seeded with `seed`.
  explicit Rng(std::uint64_t seed) : engine_(seed) {}

  /// A uniform value in [0, n); n must be positive.
  std::uint64_t below(std::uint64_t n) { return engine_() % n; }
  /// A uniform integer in [lo, hi].
  std::int64_t between(std::int64_t lo, std::int64_t hi) {
    return lo + static_cast<std::int64_t>(below(static_cast<std::uint64_t>(hi - lo) + 1));
  }
  /// A uniform double in [0, 1).
  double unit() { return static_cast<double>(engine_() >> 11) * 0x1.0p-53; }
  /// True with probability p.
  bool chance(double p) { return unit() < p; }
  /// The number of failures before the first success of a trial that succeeds with probability p.
  int geometric(double p, int cap);
  /// An exponentially distributed wait with the given mean.
  double exponential(double mean);
  /// A standard normal value (Box–Muller, one value per call).
  double normal();

 private:
  std::mt19937_64 engine_;
};

/// A seed for one random stream of one symbol: the run's seed, the symbol and a stream name mixed.
[[nodiscard]] std::uint64_t stream_seed(std::uint64_t seed, std::string_view symbol, std::string_view stream);

/// What the simulator knows about a symbol before its market opens.
struct SymbolProfile {
  std::string symbol;
  CompanyInfo company;
  std::int64_t reference_cents = 0;  ///< the LULD reference price the walk starts from
  bool tier1 = false;                ///< large caps get the narrow LULD band
  std::int64_t initial_volume = 0;   ///< shares already traded when a subscriber arrives
  std::int64_t initial_vwap_cents = 0;
};

/// The profile of `symbol`: a known company for a few symbols, a plain seeded one for any other.
[[nodiscard]] SymbolProfile profile_for(std::string_view symbol, std::uint64_t seed);

/// The venues that quote `symbol`: 8 to 12 of the US exchanges, chosen by the seed.
[[nodiscard]] std::vector<std::string> venues_for(std::string_view symbol, std::uint64_t seed);

/// A Limit Up–Limit Down band in cents.
struct BandCents {
  std::int64_t limit_down = 0;
  std::int64_t limit_up = 0;
};

/// The LULD band around a reference price: 5% for large caps above $3, 10% for others above $3,
/// 20% from $0.75 to $3, and the lesser of $0.15 or 75% below that.
[[nodiscard]] BandCents luld_band(std::int64_t reference_cents, bool tier1);

/// The mid-price anchor of one symbol as a function of feed time, in whole ticks, one step every
/// quarter second: a fair value that drifts in legs of one to several minutes (up, down or flat), is
/// pulled back toward the reference over about five minutes, jitters, and now and then jumps a few
/// ticks; the anchor follows it with a little hysteresis and stays well inside the LULD band.
/// Two paths built from the same profile and seed agree at every time, which keeps the depth and
/// LULD feeds of one symbol consistent without sharing state.
class PricePath {
 public:
  /// Seconds of feed time per step of the walk.
  static constexpr double step_seconds = 0.25;

  /// The walk of `profile`'s symbol for `seed`.
  PricePath(const SymbolProfile& profile, std::uint64_t seed);

  /// The anchor in cents at feed time `t` (seconds); calls must not go back in time.
  std::int64_t center_at(double t);
  /// Cents the anchor moves per step: one for cheap stocks, more for dear ones.
  [[nodiscard]] std::int64_t tick() const { return tick_; }

 private:
  void step();

  Rng rng_;
  std::int64_t reference_;
  std::int64_t center_;
  std::int64_t tick_;
  std::int64_t floor_;
  std::int64_t ceiling_;
  std::int64_t steps_ = 0;
  double fair_;               // cents
  double drift_ = 0.0;        // ticks per step during the current leg
  std::int64_t leg_end_ = 0;  // the step at which the next leg begins
};

/// One trade print: an aggressive order filled against one resting quote.
struct Print {
  std::int64_t price_cents = 0;
  std::int64_t size = 0;
  std::string venue;
};

/// The quotes of all venues on both sides, and the rows a subscriber has been told about.
///
/// Ordinary quotes come and go over a dozen levels; walls (quotes of fifteen to forty times a level's
/// mean size) rest a few ticks away for seconds to minutes, and are pulled when their time is up or,
/// sometimes, as the price comes to them; a spread left wider than one step soon fills again. When the anchor moves,
/// the orders that move it take out the levels in the way and print against them, several levels at once when it jumps;
/// marketable orders print against the inside and now and then sweep a few levels. Bids stay at or below the anchor and
/// asks above it.
///
/// Each change to the quotes is turned into row messages by comparing the visible rows before and
/// after, position by position: updates where a row changed, inserts for rows added at the end,
/// deletes for rows removed from the end (highest first). Rows therefore stay numbered 0..n-1 whether
/// the receiver shifts rows on insert and delete or treats positions as plain keys. The side whose best
/// price moves away from the other is sent first, so a receiver's book never locks or crosses between
/// the messages of one change.
class DepthBook {
 public:
  /// A book of `rows` visible rows per side quoted by `venues` around `center` cents, stepping
  /// prices by `tick` cents.
  DepthBook(std::vector<std::string> venues, int rows, std::int64_t center, std::int64_t tick, Rng rng);

  /// The inserts that describe the current rows: bids from position 0, then asks.
  [[nodiscard]] std::vector<DepthUpdate> snapshot_bids() const;
  /// See snapshot_bids.
  [[nodiscard]] std::vector<DepthUpdate> snapshot_asks() const;

  /// One market event at feed time `t` (seconds, never going back) with the anchor at `center` cents;
  /// appends the row messages it causes and returns the prints of the levels the anchor's move took out.
  std::vector<Print> evolve(std::int64_t center, double t, std::vector<DepthUpdate>& out);
  /// A marketable order of a buyer (`buy`) or seller against the inside quote, sometimes a sweep through
  /// several levels, now and then one that prints more than the quote shows (a reserve order refilling it:
  /// no row message); appends the row messages it causes and returns its prints, best price first (none
  /// when that side is empty).
  std::vector<Print> trade(bool buy, std::vector<DepthUpdate>& out);

  /// The visible rows of a side, best first (what a subscriber's book holds).
  [[nodiscard]] std::vector<BookEntry> rows(Side side) const;

 private:
  struct Quote {
    int venue = 0;
    std::int64_t price = 0;  // cents
    std::int64_t size = 0;
    std::uint64_t arrival = 0;  // time priority among equal prices
    bool wall = false;
    double pull_at = 0.0;  // feed time a wall is pulled
    bool flicker = false;  // the flickering venue's quote at the touch
  };
  struct Row {
    int venue = 0;
    std::int64_t price = 0;
    std::int64_t size = 0;
    bool operator==(const Row&) const = default;
  };

  std::vector<Quote>& quotes(Side side) { return side == Side::Bid ? bids_ : asks_; }
  void place(Side side, int venue, std::int64_t price, std::int64_t size);
  void add_quote(Side side, std::int64_t center);
  void follow_center(std::int64_t center, std::vector<Print>& prints);
  void tend_walls(double elapsed);
  void narrow_spread(double elapsed);
  void add_wall(Side side, double t);
  void jitter();
  void flicker();
  void keep_depth(std::int64_t center);
  void take(Side side, std::int64_t size, std::int64_t limit, std::vector<Print>& prints);
  void sort(Side side);
  void publish(std::vector<DepthUpdate>& out);
  void publish(Side side, std::vector<DepthUpdate>& out);
  [[nodiscard]] std::vector<Row> visible(Side side) const;
  [[nodiscard]] DepthUpdate message(Side side, int position, const Row& row, DepthOperation op) const;
  [[nodiscard]] std::int64_t inside_price(Side side, std::int64_t center) const;

  std::vector<std::string> venues_;
  int rows_;
  std::int64_t tick_;
  std::int64_t center_;
  Rng rng_;
  std::vector<Quote> bids_;
  std::vector<Quote> asks_;
  std::vector<Row> sent_bids_;
  std::vector<Row> sent_asks_;
  std::uint64_t arrivals_ = 0;
  double now_ = 0.0;                  // feed time of the last event
  double next_wall_[2] = {0.0, 0.0};  // feed time the next wall of each side is placed
};

/// Dollars from cents, as the wire carries prices.
[[nodiscard]] inline double dollars(std::int64_t cents) { return static_cast<double>(cents) / 100.0; }

}  // namespace quillmark::relay_sim
