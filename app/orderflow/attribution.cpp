/*
 * Keeps a per-venue copy of the order book and explains its changes by the prints seen around
 * them. Row changes alter the book at once but only mark cells; `settle` nets them into increases,
 * recorded directly, and decreases, which look for prints. `on_print` works from the other end: it
 * sides a print, records it as traded and lets it use up waiting decreases. Both paths meet in
 * `record`, which feeds the beat's flow and a time-ordered event queue whose recent part is summed
 * in `window_`. Times passed in must not go back, since the queues are read from the front as
 * oldest first, and leftovers become pulled or hidden only when `settle` runs.
 */
#include "app/orderflow/attribution.hpp"

#include <algorithm>
#include <limits>
#include <utility>

#include "src/price_grouping.hpp"

namespace quillmark::app::orderflow {
namespace {

// Sizes beyond this are no real order; clamping keeps every sum of them far from overflowing.
constexpr std::int64_t max_size = std::int64_t{1} << 50;

// With a limit of 2^50, it takes 2^13 = 8192 sizes at the limit to reach 2^63, so ordinary sums
// stay well inside 64 bits.
std::int64_t clamped(std::int64_t size) { return std::clamp(size, -max_size, max_size); }

// Sides run from 0 to 2, so four keys per price keep them apart: price 10000 gives 40000 for bid,
// 40001 for ask and 40002 for inside.
std::uint64_t beat_key(Price price, std::uint8_t side) { return static_cast<std::uint64_t>(price) * 4 + side; }

// Takes up to `amount` from the waiting entries no older than `oldest`, oldest first: only those of `venue` when
// `same_venue_only`, else those of `venue` first and then any; calls `took(entry, part)` for each part taken and
// returns the total.
template <class Took>
std::int64_t take_from(std::deque<Waiting>& waiting, std::int64_t amount, std::uint16_t venue, Millis oldest,
                       bool same_venue_only, Took took) {
  std::int64_t taken = 0;
  // The first pass takes from `venue` alone, the second from whatever is left. For 500 of venue B
  // with A waiting 300 and B waiting 400, B gives 400, then A gives 100 and keeps 200.
  for (const bool same_venue : {true, false}) {
    if (!same_venue && same_venue_only) break;
    for (auto& entry : waiting) {
      if (taken == amount) break;
      // Entries emptied by the first pass are still in the deque, so the second must skip them.
      // Those that are too old are left in place for `resolve` to report.
      if (entry.remaining == 0 || entry.at < oldest || (same_venue && entry.venue != venue)) continue;
      const std::int64_t part = std::min(entry.remaining, amount - taken);
      entry.remaining -= part;
      taken += part;
      took(entry, part);
    }
  }
  // Erased only after both passes, because erasing inside the loops would invalidate the
  // iteration.
  std::erase_if(waiting, [](const Waiting& entry) { return entry.remaining == 0; });
  return taken;
}

}  // namespace

// The window is forced into range here as in `set_window`: 0 becomes 1 and 300 becomes 60.
// `expire` relies on it never exceeding the widest window, for which events are kept.
Attribution::Attribution(Millis match_window, int window_s)
    : match_window_(match_window), window_s_(std::clamp(window_s, min_column_window_s, max_column_window_s)) {
  // Room for a deep book of many venues, so the maps do not grow (and rehash) while the first minutes fill them.
  levels_.reserve(1024);
  venue_slots_.fill(0);
}

// Turns a name into a small id that stays valid for the object's life, as names are only ever
// appended. "AB" falls in slot (62 + 455 + 66) % 64 = 7. Names such as "AXB" and "AYB" share a
// slot, so the stored name is compared and a miss falls back to the linear search, which then
// takes over the slot.
std::uint16_t Attribution::venue_id(std::string_view venue) {
  // Every record names a venue: a slot per length and end letters finds it with one comparison.
  const std::size_t slot = venue.empty() ? 0
                                         : (venue.size() * 31 + static_cast<unsigned char>(venue.front()) * 7 +
                                            static_cast<unsigned char>(venue.back())) %
                                               venue_slots_.size();
  if (const auto cached = venue_slots_[slot]; cached != 0 && venue_names_[cached - 1] == venue) return cached - 1;
  for (std::size_t i = 0; i < venue_names_.size(); ++i) {
    if (venue_names_[i] == venue) {
      venue_slots_[slot] = static_cast<std::uint16_t>(i + 1);
      return static_cast<std::uint16_t>(i);
    }
  }
  // Ids stop at 255. The overflow name is neither stored nor cached, so it goes through the full
  // search each time.
  if (venue_names_.size() == max_venues) return static_cast<std::uint16_t>(max_venues - 1);
  venue_names_.emplace_back(venue);
  venue_slots_[slot] = static_cast<std::uint16_t>(venue_names_.size());
  return static_cast<std::uint16_t>(venue_names_.size() - 1);
}

// Adds (`sign` +1) or removes (-1) one row's size in its venue's cell and in the level's totals.
// Because a removal and an addition of the same size cancel within the cell, a row that merely
// changes position leaves no net change for `settle`.
void Attribution::change_row(Side side, const RowState& row, std::int64_t sign, bool restated) {
  const Key key{side, row.price};
  const std::int64_t size = sign * clamped(row.size);
  const std::uint16_t venue = venue_id(row.venue);
  // One look-up per row: the level holds its venues' cells (a few at most).
  Level& level = levels_[key];
  auto cell = std::find_if(level.cells.begin(), level.cells.end(), [&](const Cell& c) { return c.venue == venue; });
  if (cell == level.cells.end()) cell = level.cells.insert(level.cells.end(), Cell{venue});
  // The first real change of a beat saves the size before it, and the flag keeps the cell from
  // being queued twice in `touched_`.
  if (!cell->touched && !restated) {
    cell->touched = true;
    cell->beat_start = cell->size;
    touched_.push_back({key, venue});
  } else if (cell->touched && restated) {
    // Moving the baseline along keeps the difference intact: from 300, a drop of 100 and then a
    // restated 50 more give size 250 against a baseline of 350, still -100.
    cell->beat_start += size;  // a restated size is no change of this beat
  }
  cell->size += size;
  // A touched cell stays even at zero, since `settle` needs its baseline to see the decrease.
  if (cell->size == 0 && !cell->touched) level.cells.erase(cell);

  const auto s = static_cast<std::size_t>(side);
  level.size += size;
  level.rows += sign > 0 ? 1 : -1;
  if (level.rows <= 0) {
    // Kept while a cell waits for the beat to net its change.
    if (level.cells.empty()) levels_.erase(key);
    // The next best price is not known here without a scan, so it is only marked stale and `best`
    // finds it when asked.
    if (best_[s] == row.price) best_dirty_[s] = true;
  } else if (sign > 0 && !best_dirty_[s]) {
    // While the best is stale this is skipped: the pending scan will see the new row anyway.
    const bool better = !best_[s] || (side == Side::Bid ? row.price > *best_[s] : row.price < *best_[s]);
    if (better) best_[s] = row.price;
  }
}

void Attribution::on_row(const RowChange& change) {
  // A record that restates its row as it was changes nothing.
  if (change.before && change.after && change.before->size == change.after->size &&
      change.before->price == change.after->price && change.before->venue == change.after->venue) {
    return;
  }
  // A row that changes price or venue becomes a decrease in its old cell and an increase in its
  // new one, which is why both halves go through separately.
  if (change.before) change_row(change.side, *change.before, -1, change.restated);
  if (change.after) change_row(change.side, *change.after, +1, change.restated);
}

void Attribution::on_clear(Millis now) {
  // Must come before the levels are cleared, because `settle` finds the touched cells through
  // them. It also empties `touched_`, so no mark from the old book carries over into the next one.
  settle(now);
  levels_.clear();
  best_[0] = best_[1] = std::nullopt;
  best_dirty_[0] = best_dirty_[1] = false;
}

// Returns the cached price, scanning every level only after the best one lost its last row. This
// keeps the cost off most row changes, and is why the call is not const.
std::optional<Price> Attribution::best(Side side) {
  const auto s = static_cast<std::size_t>(side);
  if (best_dirty_[s]) {
    best_dirty_[s] = false;
    best_[s] = std::nullopt;
    for (const auto& [key, level] : levels_) {
      // Levels without rows may linger until `settle` has netted their cells; they must not count
      // as a quote.
      if (key.side != side || level.rows <= 0) continue;
      if (!best_[s] || (side == Side::Bid ? key.price > *best_[s] : key.price < *best_[s])) best_[s] = key.price;
    }
  }
  return best_[s];
}

std::optional<Price> Attribution::best_bid() { return best(Side::Bid); }
std::optional<Price> Attribution::best_ask() { return best(Side::Ask); }

std::int64_t Attribution::shown(Side side, Price price) const {
  const auto level = levels_.find({side, price});
  return level == levels_.end() ? 0 : level->second.size;
}

// Applies the same age limit as `take_from`, so a decrease counted here is also one a print could
// still match. Entries past the window can remain queued until the next `settle`.
std::int64_t Attribution::waiting_decrease(const Key& key, Millis now) const {
  const auto pending = pending_.find(key);
  if (pending == pending_.end()) return 0;
  std::int64_t total = 0;
  for (const auto& entry : pending->second.decreases) {
    if (entry.at >= now - match_window_) total += entry.remaining;
  }
  return total;
}

void Attribution::settle(Millis now) {
  struct Decrease {
    Key key;
    std::uint16_t venue;
    std::int64_t amount;
  };
  std::vector<Decrease> decreases;
  for (const CellKey& cell_key : touched_) {
    const auto level = levels_.find(cell_key.key);
    if (level == levels_.end()) continue;
    auto& cells = level->second.cells;
    const auto cell =
        std::find_if(cells.begin(), cells.end(), [&](const Cell& c) { return c.venue == cell_key.venue; });
    if (cell == cells.end() || !cell->touched) continue;
    const std::int64_t delta = cell->size - cell->beat_start;
    // Cleared before the cell may be dropped, so the next beat takes a fresh baseline. An emptied
    // cell, and then a level with neither cells nor rows, goes only now that its change has been
    // read.
    cell->touched = false;
    if (cell->size == 0) cells.erase(cell);
    if (cells.empty() && level->second.rows <= 0) levels_.erase(level);
    if (delta > 0) {
      record(now, cell_key.key, cell_key.venue, Kind::stacked, delta);
    } else if (delta < 0) {
      decreases.push_back({cell_key.key, cell_key.venue, -delta});
    }
  }
  touched_.clear();
  // Each venue's decreases take that venue's prints first, whatever order the rows changed in; then any.
  for (auto& d : decreases) d.amount -= match_decrease(now, d.key, d.venue, d.amount, true);
  for (auto& d : decreases) {
    if (d.amount == 0) continue;
    d.amount -= match_decrease(now, d.key, d.venue, d.amount, false);
    if (d.amount > 0) pending_[d.key].decreases.push_back({now, d.venue, d.amount});
  }
  // Resolving comes after matching, so a print or decrease at the edge of the window still gets
  // its chance in this beat. The pulls it records are then in place before old events expire.
  resolve(now);
  expire(now);
}

// Returns how much of `amount` was explained by prints. Sided prints were recorded as traded when
// they arrived, so using them up here records nothing more; unsided ones are recorded now, as
// their side becomes known.
std::int64_t Attribution::match_decrease(Millis now, Key key, std::uint16_t venue, std::int64_t amount,
                                         bool same_venue_only) {
  const Millis oldest = now - match_window_;
  std::int64_t matched = 0;
  // Prints already at this side and price: the decrease is what they took.
  if (const auto pending = pending_.find(key); pending != pending_.end()) {
    matched +=
        take_from(pending->second.prints, amount, venue, oldest, same_venue_only, [](const Waiting&, std::int64_t) {});
  }
  // Prints that could not be sided when they came: this decrease says which side they took.
  if (matched < amount) {
    if (const auto unsided = unsided_.find(key.price); unsided != unsided_.end()) {
      matched += take_from(unsided->second, amount - matched, venue, oldest, same_venue_only,
                           [&](const Waiting& print, std::int64_t part) {
                             record(print.at, key, print.venue, Kind::traded, part);
                             add_session(key.price, key.side == Side::Bid ? PrintSide::bid : PrintSide::ask, part);
                             // The volume was entered as inside on arrival, so it is moved rather
                             // than added and the session total at this price stays the same.
                             add_session(key.price, PrintSide::inside, -part);
                           });
      if (unsided->second.empty()) unsided_.erase(unsided);
    }
  }
  return matched;
}

// Sides the print, records its full size as traded, and lets it consume waiting decreases; only
// the unmatched remainder is queued. The flow is kept at the print's own price, even when that
// lies beyond the best quote.
PrintSide Attribution::on_print(Millis now, Price price, std::int64_t size, std::string_view venue_name) {
  size = std::clamp<std::int64_t>(size, 0, max_size);
  const std::uint16_t venue = venue_id(venue_name);
  const auto bid = best(Side::Bid);
  const auto ask = best(Side::Ask);
  // An empty side gives false here. In a locked or crossed book both tests can hold, which tells
  // nothing, so the print is treated as inside and the waiting decreases decide, the ask's first.
  const bool at_ask = ask && price >= *ask;
  const bool at_bid = bid && price <= *bid;
  PrintSide side = at_ask && !at_bid ? PrintSide::ask : at_bid && !at_ask ? PrintSide::bid : PrintSide::inside;
  if (side == PrintSide::inside) {
    // Inside, or at a locked book's price: a quote at this price that just went tells the side.
    if (waiting_decrease({Side::Ask, price}, now) > 0) {
      side = PrintSide::ask;
    } else if (waiting_decrease({Side::Bid, price}, now) > 0) {
      side = PrintSide::bid;
    }
  }
  if (side == PrintSide::inside) {
    add_session(price, PrintSide::inside, size);
    // Nothing goes to the rolling window yet: `record` needs a side, which only a later decrease
    // can supply.
    if (size > 0) unsided_[price].push_back({now, venue, size});
    return side;
  }

  const Key key{side == PrintSide::bid ? Side::Bid : Side::Ask, price};
  Pending& pending = pending_[key];
  // The size showing when this run of prints began: displayed, plus what has gone from it awaiting its print.
  if (!pending.in_run || pending.run_last < now - match_window_) {
    pending.in_run = true;
    pending.run_shown = shown(key.side, price) + waiting_decrease(key, now);
    pending.run_printed = 0;
  }
  const std::int64_t beyond_before = std::max<std::int64_t>(0, pending.run_printed - pending.run_shown);
  pending.run_printed += size;
  pending.run_last = now;
  // Only the growth of the excess is recorded. With 300 shown and prints of 200, 200 and 50, the
  // excess goes 0, 100, 150, so the prints add 0, 100 and 50.
  const std::int64_t beyond = std::max<std::int64_t>(0, pending.run_printed - pending.run_shown) - beyond_before;

  record(now, key, venue, Kind::traded, size);
  if (beyond > 0) record(now, key, venue, Kind::beyond, beyond);
  add_session(price, side, size);
  const std::int64_t matched =
      take_from(pending.decreases, size, venue, now - match_window_, false, [](const Waiting&, std::int64_t) {});
  if (size > matched) pending.prints.push_back({now, venue, size - matched});
  return side;
}

// Gives up on whatever waited longer than the window: decreases become pulled, prints hidden.
// Entries exactly as old as the window stay, matching the limit in `take_from`.
void Attribution::resolve(Millis now) {
  const Millis oldest = now - match_window_;
  for (auto it = pending_.begin(); it != pending_.end();) {
    Pending& pending = it->second;
    while (!pending.decreases.empty() && pending.decreases.front().at < oldest) {
      record(now, it->first, pending.decreases.front().venue, Kind::pulled, pending.decreases.front().remaining);
      pending.decreases.pop_front();
    }
    while (!pending.prints.empty() && pending.prints.front().at < oldest) {
      record(now, it->first, pending.prints.front().venue, Kind::hidden, pending.prints.front().remaining);
      pending.prints.pop_front();
    }
    if (pending.in_run && pending.run_last < oldest) pending.in_run = false;
    // An open run keeps the entry alive even with empty queues, or the next print would start over
    // with a new shown size.
    if (pending.decreases.empty() && pending.prints.empty() && !pending.in_run) {
      it = pending_.erase(it);
    } else {
      ++it;
    }
  }
  for (auto it = unsided_.begin(); it != unsided_.end();) {
    auto& prints = it->second;
    while (!prints.empty() && prints.front().at < oldest) {
      // Midpoint or off-exchange: traded at no displayed quote. Only the chart's history has a row for it.
      add_beat({Side::Bid, it->first}, 2, Kind::traded, prints.front().remaining);
      add_beat({Side::Bid, it->first}, 2, Kind::hidden, prints.front().remaining);
      prints.pop_front();
    }
    it = prints.empty() ? unsided_.erase(it) : std::next(it);
  }
}

// Every event passes through here, into the beat's flow, the queue and the window sums together. A
// zero amount leaves no trace.
void Attribution::record(Millis at, Key key, std::uint16_t venue, Kind kind, std::int64_t amount) {
  if (amount == 0) return;
  add_beat(key, static_cast<std::uint8_t>(key.side), kind, amount);
  if (events_.size() == max_events) {
    // The first `uncounted_` events have already been subtracted from the sums. If the front is
    // one of them, only the count shrinks; otherwise its amount must come off the window first.
    if (uncounted_ == 0) {
      add_to_window(events_.front(), -1);
    } else {
      --uncounted_;
    }
    events_.pop_front();
  }
  // Settled late (a pull waits for the window): dated now at the earliest, so the events stay in time order.
  const Event event{std::max(at, events_.empty() ? at : events_.back().at), key, venue, kind, amount};
  events_.push_back(event);
  add_to_window(event, +1);
}

// Adds an event to the sums, or with `sign` -1 takes out exactly what it once added. Both
// directions share this code so that they cancel to zero.
void Attribution::add_to_window(const Event& event, std::int64_t sign) {
  changed_ = true;
  WindowEntry& sums = window_[event.key];
  const std::int64_t amount = sign * event.amount;
  std::int64_t venue_change = 0;
  switch (event.kind) {
    case Kind::traded: sums.figures.traded += amount; break;
    case Kind::hidden: sums.figures.hidden += amount; break;
    case Kind::beyond: sums.figures.beyond += amount; break;
    case Kind::stacked:
      sums.figures.stacked += amount;
      venue_change = amount;
      break;
    case Kind::pulled:
      sums.figures.pulled += amount;
      venue_change = -amount;
      break;
  }
  if (venue_change != 0) {
    auto venue = std::find_if(sums.venues.begin(), sums.venues.end(),
                              [&](const auto& entry) { return entry.first == event.venue; });
    if (venue == sums.venues.end()) {
      sums.venues.emplace_back(event.venue, venue_change);
    } else {
      venue->second += venue_change;
    }
    // A venue whose flow nets to zero is dropped, yet can return: after stacking 100 and pulling
    // 100 it is gone, and when the stack expires first it reappears with -100 until the pull
    // expires too.
    std::erase_if(sums.venues, [](const auto& entry) { return entry.second == 0; });
  }
  if (sign < 0 && sums.figures == WindowFigures{} && sums.venues.empty()) window_.erase(event.key);
}

// Adds on top of what is there, so passing the same figures twice would count them twice.
void Attribution::carry_session(const std::unordered_map<Price, SessionFigures>& earlier) {
  for (const auto& [price, figures] : earlier) {
    add_session(price, PrintSide::bid, figures.at_bid);
    add_session(price, PrintSide::ask, figures.at_ask);
    add_session(price, PrintSide::inside, figures.inside);
  }
}

void Attribution::add_session(Price price, PrintSide side, std::int64_t amount) {
  auto found = session_.find(price);
  if (found == session_.end()) {
    // Prices are never removed, so one refused here stays refused. A later move from inside to a
    // side is then dropped as well, and cannot leave a negative figure behind.
    if (session_.size() >= max_session_prices) return;
    found = session_.emplace(price, SessionFigures{}).first;
    session_low_ = std::min(session_low_, price);
    session_high_ = std::max(session_high_, price);
  }
  auto& figures = found->second;
  (side == PrintSide::bid ? figures.at_bid : side == PrintSide::ask ? figures.at_ask : figures.inside) += amount;
}

void Attribution::add_beat(Key key, std::uint8_t side, Kind kind, std::int64_t amount) {
  BeatFlow& flow = beat_[beat_key(key.price, side)];
  // The price and side are stored in the value because `take_beat_flow` hands out the values
  // without their keys.
  flow.price = key.price;
  flow.side = side;
  switch (kind) {
    case Kind::traded: flow.traded += amount; break;
    case Kind::stacked: flow.stacked += amount; break;
    case Kind::pulled: flow.pulled += amount; break;
    case Kind::hidden: flow.hidden += amount; break;
    case Kind::beyond: flow.beyond += amount; break;
  }
}

// Works in two stages: an event leaving the shown window is subtracted but stays queued, and is
// dropped only once older than the widest window. With 5 s shown and `now` at 100000, events up to
// 95000 are subtracted and those up to 40000 removed.
void Attribution::expire(Millis now) {
  const Millis window_start = now - static_cast<Millis>(window_s_) * 1000;
  while (uncounted_ < events_.size() && events_[uncounted_].at <= window_start) {
    add_to_window(events_[uncounted_], -1);
    ++uncounted_;
  }
  const Millis kept_from = now - static_cast<Millis>(max_column_window_s) * 1000;
  while (uncounted_ > 0 && events_.front().at <= kept_from) {
    events_.pop_front();
    --uncounted_;
  }
}

void Attribution::set_window(int seconds, Millis now) {
  window_s_ = std::clamp(seconds, min_column_window_s, max_column_window_s);
  window_.clear();
  changed_ = true;
  const Millis window_start = now - static_cast<Millis>(window_s_) * 1000;
  uncounted_ = 0;
  while (uncounted_ < events_.size() && events_[uncounted_].at <= window_start) ++uncounted_;
  // Rebuilt from the kept events, so a wider window shows its past at once. The cost grows with
  // the number of events inside the new window.
  for (std::size_t i = uncounted_; i < events_.size(); ++i) add_to_window(events_[i], +1);
}

WindowFigures Attribution::window(Side side, Price price) const {
  const auto found = window_.find({side, price});
  return found == window_.end() ? WindowFigures{} : found->second.figures;
}

std::vector<std::pair<std::string, std::int64_t>> Attribution::venue_flow(Side side, Price price) const {
  std::vector<std::pair<std::string, std::int64_t>> flows;
  if (const auto found = window_.find({side, price}); found != window_.end()) {
    for (const auto& [venue, flow] : found->second.venues) flows.emplace_back(venue_names_[venue], flow);
  }
  return flows;
}

SessionFigures Attribution::session_at(Price price) const {
  const auto found = session_.find(price);
  return found == session_.end() ? SessionFigures{} : found->second;
}

std::vector<BeatFlow> Attribution::take_beat_flow() {
  std::vector<BeatFlow> flows;
  flows.reserve(beat_.size());
  for (const auto& [key, flow] : beat_) flows.push_back(flow);
  beat_.clear();
  // The hash map's order is arbitrary; sorting by price and then side, a pair that occurs once,
  // makes the result the same for the same events.
  std::sort(flows.begin(), flows.end(), [](const BeatFlow& a, const BeatFlow& b) {
    return a.price != b.price ? a.price < b.price : a.side < b.side;
  });
  return flows;
}

// Reads and resets in one step, so a change is reported to one caller only.
bool Attribution::take_changed() { return std::exchange(changed_, false); }

std::size_t Attribution::approximate_bytes() const {
  // Hash nodes are about their entry and two pointers; the deques about their entries.
  constexpr std::size_t node = 2 * sizeof(void*);
  std::size_t cells = 0;
  // Counts capacity rather than size, since a vector keeps its memory when cells are erased.
  for (const auto& [key, level] : levels_) cells += level.cells.capacity();
  return events_.size() * sizeof(Event) + cells * sizeof(Cell) + levels_.size() * (sizeof(Key) + sizeof(Level) + node) +
         window_.size() * (sizeof(Key) + sizeof(WindowEntry) + node) +
         session_.size() * (sizeof(Price) + sizeof(SessionFigures) + node) +
         pending_.size() * (sizeof(Key) + sizeof(Pending) + node);
}

}  // namespace quillmark::app::orderflow
