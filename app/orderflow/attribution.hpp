#pragma once
// Order flow at each price: what traded there, what was added (stacked) or taken away without trading (pulled),
// by which venue, and the prints that found no displayed size to take (hidden volume). Stepped by the depth
// task (row changes, and the beat that settles them) and the trades task (prints); time is an input, so the
// same events give the same figures. No sockets, no clock, no locks: the owner serialises the calls.
//
// How each figure comes about:
// - A print's side is its price against the best bid and ask in force when it arrives: at or above the ask it
//   lifted asks (bought), at or below the bid it hit bids (sold), strictly inside it is neither. A print that
//   cannot be told so (strictly inside, or at the price of a locked or crossed book) takes the side of a
//   decrease at its price that is waiting for a print, if there is one (the quote it took has just gone);
//   otherwise it waits unsided, and a decrease at its price within the window gives it that side.
// - Row changes are netted per beat and per side, price and venue, so that a row renumbered by a shift of the
//   rows (a level that moves position) is neither a pull nor a stack when the whole shift falls in one beat.
// - A net increase is stacked at once. A net decrease is traded up to the printed volume at that side and price
//   not yet matched (prints of the same venue first, then the others, oldest first); what is left waits for a
//   print for the matching window, then is pulled.
// - A print's volume not matched by a decrease within the window is hidden (reserve, midpoint, off-exchange).
//   Where the volume printed at a side and price within one window exceeds the size that was showing there
//   (the displayed size plus decreases still waiting for their print), the excess is counted as printed beyond
//   the shown size: the ladder's hidden-size mark.
// - Snapshot rows and a relay session's clearing of the book change the displayed sizes without any flow: the
//   book is restated, nobody added or pulled. A new connection starts a new `Attribution`.
//
// The figures are kept per price (in units of $0.0001) for the rolling window the ladder shows (1-60 s), for the
// whole connection (the session profile), and per beat for the chart's history.

#include <array>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "src/book.hpp"

namespace quillmark::app::orderflow {

/// Milliseconds on a clock that never goes back (the caller's steady clock).
using Millis = std::int64_t;
/// A price in units of $0.0001 (`grouping_key`).
using Price = std::int64_t;

/// The matching window: how far apart a print and the decrease it caused may arrive. Depth records reach the
/// book only on the depth task's 100 ms beat (a trickle is applied then, not as it comes), prints at once; the
/// relay sends a print and the row messages it causes together (the simulator in one write, 0 ms apart), so
/// one beat plus as much again for the relay's and the network's own skew between its two queues.
inline constexpr Millis default_match_window_ms = 200;

/// The rolling window the ladder's columns cover: its range and default, in seconds.
inline constexpr int min_column_window_s = 1;
inline constexpr int max_column_window_s = 60;
inline constexpr int default_column_window_s = 5;

/// One book row as a change sees it.
struct RowState {
  std::string venue;
  Price price = 0;
  std::int64_t size = 0;
};

/// The row at `position` of one side of a book as a change sees it; none when the position holds none. Inline: the
/// depth task asks it twice for every record.
[[nodiscard]] inline std::optional<RowState> row_state_at(const BookSide& rows, std::int32_t position) {
  const auto row = rows.find(position);
  if (row == rows.end()) return std::nullopt;
  return RowState{row->second.exchange, grouping_key(row->second.price), row->second.size};
}

/// What one depth record did to one row of one side: the row before and after (none: no row there).
struct RowChange {
  Side side = Side::Bid;
  std::optional<RowState> before;
  std::optional<RowState> after;
  /// A snapshot row: the book is restated, so the size changes without stacking or pulling.
  bool restated = false;
};

/// Which side a print took, as judged when it arrived.
enum class PrintSide : std::uint8_t {
  bid,     ///< at or below the bid: sold, hitting bids
  ask,     ///< at or above the ask: bought, lifting asks
  inside,  ///< strictly inside the spread, or at a locked book's price, with no decrease to tell
};

/// The figures of one side and price (or a group of prices) over the rolling window.
struct WindowFigures {
  std::int64_t traded = 0;   ///< volume printed here on this side
  std::int64_t hidden = 0;   ///< printed volume that no decrease matched
  std::int64_t beyond = 0;   ///< printed beyond the size that was showing (the hidden-size mark)
  std::int64_t stacked = 0;  ///< size added
  std::int64_t pulled = 0;   ///< size taken away without trading

  bool operator==(const WindowFigures&) const = default;
};

/// The volume printed at one price since the connection opened, by side.
struct SessionFigures {
  std::int64_t at_bid = 0;  ///< sold into the bid
  std::int64_t at_ask = 0;  ///< bought from the ask
  std::int64_t inside = 0;  ///< neither

  [[nodiscard]] std::int64_t total() const { return at_bid + at_ask + inside; }
  bool operator==(const SessionFigures&) const = default;
};

/// One price's order flow within one beat, for the chart's history.
struct BeatFlow {
  Price price = 0;
  std::uint8_t side = 0;  ///< 0 bid, 1 ask, 2 inside (unsided prints: traded and hidden only)
  std::int64_t traded = 0;
  std::int64_t stacked = 0;
  std::int64_t pulled = 0;
  std::int64_t hidden = 0;
  std::int64_t beyond = 0;  ///< printed beyond the size that was showing (the hidden-size mark)

  bool operator==(const BeatFlow&) const = default;
};

/// The rolling window's figures at one side and price, and stacked minus pulled per venue (by id, `venue_names`).
struct WindowEntry {
  WindowFigures figures;
  std::vector<std::pair<std::uint16_t, std::int64_t>> venues;
};

/// A decrease waiting for its print, or a print waiting for its decrease.
struct Waiting {
  Millis at = 0;
  std::uint16_t venue = 0;
  std::int64_t remaining = 0;
};

/// The attribution of one connection. Not thread-safe.
class Attribution {
 public:
  /// Events (stacked, pulled, traded, hidden) kept for the widest window; past this many the oldest go early.
  static constexpr std::size_t max_events = 1'000'000;
  /// Distinct prices the session profile keeps; prints at further new prices are left out of it.
  static constexpr std::size_t max_session_prices = 100'000;
  /// Distinct venues told apart; further venues share the last one's figures.
  static constexpr std::size_t max_venues = 256;

  explicit Attribution(Millis match_window = default_match_window_ms, int window_s = default_column_window_s);

  /// One depth record's change of one row, as the book applied it. Netted until the next `settle`.
  void on_row(const RowChange& change);
  /// A relay session begins again: the book is cleared without any flow. Changes so far are settled first.
  void on_clear(Millis now);
  /// The beat: nets the row changes since the last beat into stacked size and decreases at `now`, matches the
  /// decreases with prints, and resolves what waited longer than the window (decreases pulled, prints hidden).
  void settle(Millis now);
  /// One print arriving at `now`; returns the side it took (as known at once: an unsided print may still get
  /// a side from a decrease later).
  PrintSide on_print(Millis now, Price price, std::int64_t size, std::string_view venue);

  /// Sets the ladder's rolling window (clamped to 1-60 s); the figures are those of the new window at once.
  void set_window(int seconds, Millis now);
  [[nodiscard]] int window_seconds() const { return window_s_; }
  /// Drops the figures that have left the rolling window by `now`.
  void expire(Millis now);

  /// The window's figures at one side and price.
  [[nodiscard]] WindowFigures window(Side side, Price price) const;
  /// The window's stacked minus pulled size at one side and price for each venue with a change there.
  [[nodiscard]] std::vector<std::pair<std::string, std::int64_t>> venue_flow(Side side, Price price) const;
  /// Calls `visit(side, price, figures)` for every price with figures in the window (any order).
  template <class Visit>
  void each_window_price(Visit visit) const {
    for (const auto& [key, sums] : window_) visit(key.side, key.price, sums.figures);
  }
  /// Calls `visit(side, price, venue id, flow)` for every venue with a change in the window (any order).
  template <class Visit>
  void each_venue_flow(Visit visit) const {
    for (const auto& [key, sums] : window_) {
      for (const auto& [venue, flow] : sums.venues) visit(key.side, key.price, venue, flow);
    }
  }
  /// Calls `visit(side, price, entry)` for every price with figures in the window (any order: that of
  /// `each_window_price` and `each_venue_flow`).
  template <class Visit>
  void each_window_entry(Visit visit) const {
    for (const auto& [key, sums] : window_) visit(key.side, key.price, sums);
  }
  /// The window's entry at one side and price; null when it has none.
  [[nodiscard]] const WindowEntry* window_entry(Side side, Price price) const {
    const auto found = window_.find({side, price});
    return found == window_.end() ? nullptr : &found->second;
  }
  /// The venues' names by id.
  [[nodiscard]] const std::vector<std::string>& venue_names() const { return venue_names_; }
  /// The session's printed volume at one price. A price outside the profile's range is answered without a look-up:
  /// a deep ladder asks for many prices that never traded.
  [[nodiscard]] SessionFigures session(Price price) const {
    return price < session_low_ || price > session_high_ ? SessionFigures{} : session_at(price);
  }
  /// Adds the volume printed at each price before this connection (the day's earlier connections, rebuilt from
  /// the journal) to the session profile, so it runs from the session's start.
  void carry_session(const std::unordered_map<Price, SessionFigures>& earlier);
  /// Every price of the session profile (any order).
  [[nodiscard]] const std::unordered_map<Price, SessionFigures>& session_profile() const { return session_; }

  /// The flow of the beats since the last call, per price and side; empties it.
  [[nodiscard]] std::vector<BeatFlow> take_beat_flow();
  /// Whether a figure of the window changed since the last call; clears the flag.
  [[nodiscard]] bool take_changed();

  /// The best prices of the attribution's own book (none: that side is empty).
  [[nodiscard]] std::optional<Price> best_bid();
  [[nodiscard]] std::optional<Price> best_ask();
  /// The size displayed at one side and price.
  [[nodiscard]] std::int64_t shown(Side side, Price price) const;

  /// Events held for the rolling windows, and the bytes the attribution holds about (for the memory figures).
  [[nodiscard]] std::size_t events_held() const { return events_.size(); }
  [[nodiscard]] std::size_t approximate_bytes() const;

 private:
  enum class Kind : std::uint8_t { traded, hidden, beyond, stacked, pulled };
  struct Key {
    Side side = Side::Bid;
    Price price = 0;
    bool operator==(const Key&) const = default;
  };
  struct KeyHash {
    std::size_t operator()(const Key& key) const noexcept {
      return std::hash<std::uint64_t>{}(static_cast<std::uint64_t>(key.price) * 2 +
                                        static_cast<std::uint64_t>(key.side));
    }
  };
  struct Cell {  // one venue's displayed size at one side and price
    std::uint16_t venue = 0;
    bool touched = false;
    std::int64_t size = 0;
    std::int64_t beat_start = 0;  // the size at the last beat, while `touched`
  };
  struct CellKey {
    Key key;
    std::uint16_t venue = 0;
  };
  struct Level {  // one side and price of the book
    std::int64_t size = 0;
    std::int32_t rows = 0;
    std::vector<Cell> cells;  // per venue
  };
  struct Pending {
    std::deque<Waiting> decreases;  // oldest first
    std::deque<Waiting> prints;     // oldest first
    Millis run_last = 0;            // the last print of the current run at this side and price
    std::int64_t run_shown = 0;     // the size showing when the run began
    std::int64_t run_printed = 0;
    bool in_run = false;
  };
  struct Event {
    Millis at = 0;
    Key key;
    std::uint16_t venue = 0;
    Kind kind = Kind::traded;
    std::int64_t amount = 0;
  };

  std::uint16_t venue_id(std::string_view venue);
  void change_row(Side side, const RowState& row, std::int64_t sign, bool restated);
  std::int64_t match_decrease(Millis now, Key key, std::uint16_t venue, std::int64_t amount, bool same_venue_only);
  void resolve(Millis now);
  void record(Millis at, Key key, std::uint16_t venue, Kind kind, std::int64_t amount);
  void add_to_window(const Event& event, std::int64_t sign);
  void add_session(Price price, PrintSide side, std::int64_t amount);
  void add_beat(Key key, std::uint8_t side, Kind kind, std::int64_t amount);
  std::optional<Price> best(Side side);
  SessionFigures session_at(Price price) const;
  std::int64_t waiting_decrease(const Key& key, Millis now) const;

  Millis match_window_;
  int window_s_;
  std::vector<std::string> venue_names_;
  std::array<std::uint16_t, 64> venue_slots_{};  // 1 + a venue's id, by a slot of its name; 0: none
  std::unordered_map<Key, Level, KeyHash> levels_;
  std::vector<CellKey> touched_;
  std::optional<Price> best_[2];
  bool best_dirty_[2] = {false, false};
  // Prints and decreases waiting, per side and price; unsided prints under their price with side `inside_key`.
  std::unordered_map<Key, Pending, KeyHash> pending_;
  std::unordered_map<Price, std::deque<Waiting>> unsided_;
  std::deque<Event> events_;   // the last `max_column_window_s` of events, oldest first
  std::size_t uncounted_ = 0;  // events at the front that have left the rolling window
  std::unordered_map<Key, WindowEntry, KeyHash> window_;
  std::unordered_map<Price, SessionFigures> session_;       // every price goes in through `add_session`, which keeps:
  Price session_low_ = std::numeric_limits<Price>::max();   // the lowest price in `session_`
  Price session_high_ = std::numeric_limits<Price>::min();  // and the highest
  std::unordered_map<std::uint64_t, BeatFlow> beat_;        // by price and side
  bool changed_ = false;
};

}  // namespace quillmark::app::orderflow
