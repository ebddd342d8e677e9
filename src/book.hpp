#pragma once
// The live Level II book of one symbol: rows keyed by side and position, as the broker's depth
// feed numbers them, and their aggregation into display price levels.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

namespace quillmark {

/// Which side of the book a record concerns.
enum class Side : std::uint8_t { Bid = 0, Ask = 1 };

/// What a DepthUpdate does to its row. `ClearBook` never comes from the wire: the relay client queues it
/// when a new session begins, so the rows of the old session are gone before the new session's first record.
enum class DepthOperation : std::uint8_t { Insert = 0, Update = 1, Delete = 2, ClearBook = 3 };

/// One change to one book row, as delivered by the relay client.
struct DepthUpdate {
  std::string exchange;  ///< venue or market maker; empty when the feed gave none
  double price = 0.0;
  std::int64_t size = 0;
  std::int32_t position = 0;
  Side side = Side::Bid;
  DepthOperation operation = DepthOperation::Insert;
  /// A snapshot's row: it restates the book rather than changing it (the order flow counts no stacking or pulling).
  bool restated = false;

  bool operator==(const DepthUpdate&) const = default;
};

/// One stored row of the book.
struct BookEntry {
  std::string exchange;
  double price = 0.0;
  std::int64_t size = 0;

  bool operator==(const BookEntry&) const = default;
};

/// One aggregated display level of one side.
struct AggregatedLevel {
  double price = 0.0;
  /// The sum of every grouped row's size: the named venues' and the summed rest's.
  std::int64_t total_size = 0;
  /// (venue, size) per grouped row, largest size first; at most `limits::venues_per_level` − 1 of them
  /// when the level has more rows than `limits::venues_per_level`.
  std::vector<std::pair<std::string, std::int64_t>> exchanges;
  /// Rows beyond the named venues, summed: how many, and their total size (0 and 0 when none).
  std::size_t more_venues = 0;
  std::int64_t more_size = 0;

  bool operator==(const AggregatedLevel&) const = default;
};

/// The rows of one side, keyed by position.
using BookSide = std::unordered_map<std::int32_t, BookEntry>;

/// The book of one symbol. Not thread-safe: callers serialise access.
class L2Book {
 public:
  /// An empty book for `symbol`.
  explicit L2Book(std::string symbol);

  /// Stores, replaces or removes one row and counts the update; `ClearBook` removes every row and is not
  /// counted (the count goes on across the sessions of one connection). A record that would add a new
  /// position to a side already holding `limits::book_positions_per_side` is refused: not applied, counted
  /// in `refused_count` instead. Cannot fail.
  void apply_update(DepthUpdate update);

  /// Highest bid price, absent when there are no bids.
  [[nodiscard]] std::optional<double> best_bid() const;
  /// Lowest ask price, absent when there are no asks.
  [[nodiscard]] std::optional<double> best_ask() const;

  [[nodiscard]] const std::string& symbol() const { return symbol_; }
  [[nodiscard]] const BookSide& bids() const { return bids_; }
  [[nodiscard]] const BookSide& asks() const { return asks_; }
  /// Number of updates applied since creation.
  [[nodiscard]] std::uint64_t update_count() const { return update_count_; }
  /// Number of records refused since creation because their side was full (a `ClearBook` keeps it).
  [[nodiscard]] std::uint64_t refused_count() const { return refused_count_; }

 private:
  std::string symbol_;
  BookSide bids_;
  BookSide asks_;
  std::uint64_t update_count_ = 0;
  std::uint64_t refused_count_ = 0;
};

/// Groups one side's rows into price levels at a resolution of 0.0001, sorts them best first
/// (falling prices when `descending`) and keeps at most `depth` of them. A level of more than
/// `limits::venues_per_level` rows names its largest `limits::venues_per_level` − 1 and sums the rest.
/// With a `multiplier` above 1, levels are groups of that many ticks (`group_price`; `descending` is the bid
/// side) priced at the group's price, with one entry per venue holding the venue's summed size.
[[nodiscard]] std::vector<AggregatedLevel> aggregate(const BookSide& side, std::size_t depth, bool descending,
                                                     std::int64_t multiplier = 1);

/// One price of one side with the summed size of its rows; the price in units of $0.0001 (`grouping_key`).
struct PriceSize {
  std::int64_t price = 0;
  std::int64_t size = 0;

  bool operator==(const PriceSize&) const = default;
};

/// One side's sizes summed per price (the `grouping_key` of each row's price), best first (falling prices when
/// `descending`), at most `max_levels` of them: the book without its venues, as a picture over time keeps it.
[[nodiscard]] std::vector<PriceSize> sizes_by_price(const BookSide& side, std::size_t max_levels, bool descending);

/// The grouping key of a price: round(price * 10000) half away from zero, saturated to int64, NaN → 0.
[[nodiscard]] std::int64_t grouping_key(double price);

/// Adds two sizes, clamping at the int64 limits instead of overflowing (a hostile feed can send any int64).
[[nodiscard]] std::int64_t saturating_add(std::int64_t a, std::int64_t b);

}  // namespace quillmark
