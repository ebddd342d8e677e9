#include "src/book.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

#include "src/feed_limits.hpp"
#include "src/price_grouping.hpp"

namespace quillmark {

// A "+N more" entry stands for two venues or more: one left-over venue is named instead.
static_assert(limits::venues_per_level >= 2);

L2Book::L2Book(std::string symbol) : symbol_(std::move(symbol)) {}

void L2Book::apply_update(DepthUpdate update) {
  if (update.operation == DepthOperation::ClearBook) {
    bids_.clear();
    asks_.clear();
    return;
  }
  BookSide& rows = update.side == Side::Bid ? bids_ : asks_;
  // Positions are plain keys: nothing shifts on insert or delete, and a size of 0 always removes.
  if (update.operation != DepthOperation::Delete && update.size != 0) {
    // A full side takes no new position (a relay could otherwise grow the book without end); the lookup
    // is made only when the side is full, so the common path costs one comparison.
    if (rows.size() >= limits::book_positions_per_side && !rows.contains(update.position)) {
      ++refused_count_;
      return;
    }
    BookEntry& entry = rows[update.position];
    entry.exchange = std::move(update.exchange);
    entry.price = update.price;
    entry.size = update.size;
  } else {
    rows.erase(update.position);
  }
  ++update_count_;
}

std::optional<double> L2Book::best_bid() const {
  std::optional<double> best;
  for (const auto& [position, entry] : bids_) {
    if (!best || entry.price > *best) best = entry.price;
  }
  return best;
}

std::optional<double> L2Book::best_ask() const {
  std::optional<double> best;
  for (const auto& [position, entry] : asks_) {
    if (!best || entry.price < *best) best = entry.price;
  }
  return best;
}

std::int64_t grouping_key(double price) {
  // The product is rounded, not the price: 25.12345 * 10000.0 lies just below the half and rounds down.
  const double scaled = std::round(price * 10000.0);
  if (std::isnan(scaled)) return 0;
  if (scaled >= 9.223372036854775e18) return std::numeric_limits<std::int64_t>::max();
  if (scaled < static_cast<double>(std::numeric_limits<std::int64_t>::min())) {
    return std::numeric_limits<std::int64_t>::min();
  }
  return static_cast<std::int64_t>(scaled);
}

std::int64_t saturating_add(std::int64_t a, std::int64_t b) {
  std::int64_t sum = 0;
  if (!__builtin_add_overflow(a, b, &sum)) return sum;
  return b > 0 ? std::numeric_limits<std::int64_t>::max() : std::numeric_limits<std::int64_t>::min();
}

namespace {

// One grouped row: a venue's summed size within a group, and where the venue was first met.
struct VenueSum {
  const std::string* venue;
  std::int64_t size;
  std::size_t met;
};

// The levels of groups of `multiplier` ticks: each group priced at its group price, its venues one entry each
// with their summed size, largest first (equal sizes in the order first met), named and summed as a level is.
std::vector<AggregatedLevel> aggregate_grouped(const BookSide& side, std::size_t depth, bool descending,
                                               std::int64_t multiplier) {
  struct Row {
    std::int64_t group;
    std::size_t met;
    const BookEntry* entry;
  };
  std::vector<Row> rows;
  rows.reserve(side.size());
  const Side which = descending ? Side::Bid : Side::Ask;
  for (const auto& [position, entry] : side) {
    rows.push_back({group_price(which, grouping_key(entry.price), multiplier), rows.size(), &entry});
  }
  std::sort(rows.begin(), rows.end(), [descending](const Row& a, const Row& b) {
    if (a.group != b.group) return descending ? a.group > b.group : a.group < b.group;
    return a.met < b.met;
  });

  std::vector<AggregatedLevel> levels;
  std::vector<VenueSum> venues;
  for (auto first = rows.begin(); first != rows.end() && levels.size() < depth;) {
    const auto last =
        std::find_if(first, rows.end(), [group = first->group](const Row& row) { return row.group != group; });
    // One entry per venue, in the order the venues were first met, then largest first.
    venues.clear();
    for (auto row = first; row != last; ++row) {
      auto same = std::find_if(venues.begin(), venues.end(),
                               [&](const VenueSum& venue) { return *venue.venue == row->entry->exchange; });
      if (same == venues.end()) {
        venues.push_back({&row->entry->exchange, row->entry->size, row->met});
      } else {
        same->size = saturating_add(same->size, row->entry->size);
      }
    }
    std::stable_sort(venues.begin(), venues.end(),
                     [](const VenueSum& a, const VenueSum& b) { return a.size > b.size; });

    AggregatedLevel& level = levels.emplace_back();
    level.price = static_cast<double>(first->group) / static_cast<double>(units_per_dollar);
    const std::size_t named = venues.size() > limits::venues_per_level ? limits::venues_per_level - 1 : venues.size();
    level.exchanges.reserve(named);
    for (std::size_t i = 0; i < venues.size(); ++i) {
      level.total_size = saturating_add(level.total_size, venues[i].size);
      if (i < named) {
        level.exchanges.emplace_back(*venues[i].venue, venues[i].size);
      } else {
        level.more_size = saturating_add(level.more_size, venues[i].size);
      }
    }
    level.more_venues = venues.size() - named;
    first = last;
  }
  return levels;
}

}  // namespace

std::vector<AggregatedLevel> aggregate(const BookSide& side, std::size_t depth, bool descending,
                                       std::int64_t multiplier) {
  std::vector<AggregatedLevel> levels;
  if (depth == 0 || side.empty()) return levels;
  if (multiplier > 1) return aggregate_grouped(side, depth, descending, multiplier);

  struct Row {
    std::int64_t key;
    std::int64_t size;
    std::size_t met;  // place in the side's iteration order
    const BookEntry* entry;
  };
  std::vector<Row> rows;
  rows.reserve(side.size());
  for (const auto& [position, entry] : side)
    rows.push_back({grouping_key(entry.price), entry.size, rows.size(), &entry});

  // The key never falls as the price rises, so rows sorted by key come out level by level in price
  // order, and only the kept levels need building. One stable sort also puts each level's venues
  // largest first, equal sizes staying in iteration order.
  const auto by_size = [](const Row& a, const Row& b) { return a.size > b.size; };
  if (descending) {
    std::stable_sort(rows.begin(), rows.end(),
                     [&](const Row& a, const Row& b) { return a.key != b.key ? a.key > b.key : by_size(a, b); });
  } else {
    std::stable_sort(rows.begin(), rows.end(),
                     [&](const Row& a, const Row& b) { return a.key != b.key ? a.key < b.key : by_size(a, b); });
  }

  levels.reserve(std::min(depth, rows.size()));
  for (auto first = rows.begin(); first != rows.end() && levels.size() < depth;) {
    const auto last = std::find_if(first, rows.end(), [key = first->key](const Row& row) { return row.key != key; });
    AggregatedLevel& level = levels.emplace_back();
    // The level is priced by the first of its rows met in iteration order.
    const auto first_met = std::min_element(first, last, [](const Row& a, const Row& b) { return a.met < b.met; });
    level.price = first_met->entry->price;
    // A level of many venues names the largest and sums the rest into one entry, so what the page draws
    // of one price stays bounded however many venues quote it.
    const auto rows_in_level = static_cast<std::size_t>(last - first);
    const std::size_t named = rows_in_level > limits::venues_per_level ? limits::venues_per_level - 1 : rows_in_level;
    const auto named_end = first + static_cast<std::ptrdiff_t>(named);
    level.exchanges.reserve(named);
    for (auto row = first; row != named_end; ++row) {
      level.total_size = saturating_add(level.total_size, row->size);
      level.exchanges.emplace_back(row->entry->exchange, row->size);
    }
    for (auto row = named_end; row != last; ++row) {
      level.total_size = saturating_add(level.total_size, row->size);
      level.more_size = saturating_add(level.more_size, row->size);
    }
    level.more_venues = rows_in_level - named;
    first = last;
  }
  return levels;
}

std::vector<PriceSize> sizes_by_price(const BookSide& side, std::size_t max_levels, bool descending) {
  std::vector<PriceSize> rows;
  rows.reserve(side.size());
  for (const auto& [position, entry] : side) rows.push_back({grouping_key(entry.price), entry.size});
  if (descending) {
    std::sort(rows.begin(), rows.end(), [](const PriceSize& a, const PriceSize& b) { return a.price > b.price; });
  } else {
    std::sort(rows.begin(), rows.end(), [](const PriceSize& a, const PriceSize& b) { return a.price < b.price; });
  }
  // Sum each run of one price; stop at the first price beyond the kept levels. The result is sized exactly:
  // a chart keeps thousands of these.
  std::size_t distinct = 0;
  for (std::size_t i = 0; i < rows.size() && distinct < max_levels; ++i) {
    if (i == 0 || rows[i].price != rows[i - 1].price) ++distinct;
  }
  std::vector<PriceSize> levels;
  levels.reserve(distinct);
  for (const PriceSize& row : rows) {
    if (!levels.empty() && levels.back().price == row.price) {
      levels.back().size = saturating_add(levels.back().size, row.size);
    } else if (levels.size() < max_levels) {
      levels.push_back(row);
    } else {
      break;
    }
  }
  return levels;
}

}  // namespace quillmark
