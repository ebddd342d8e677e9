/*
 * Keeps a bounded run of per-beat chart columns and a running traded-volume profile by price, and
 * turns both into JSON text. Adding a column stamps its id, counts its traded flow into the
 * profile, then stores it as an immutable shared object; the profile is not lowered when old
 * columns drop out. Readers take columns by id, may have them merged into fewer buckets, and pass
 * the result to the JSON writers. Merging builds new columns and leaves the kept ones untouched.
 * Sums of sizes, flow and gaps saturate instead of wrapping.
 */
#include "app/chart/chart_history.hpp"

#include <algorithm>
#include <limits>
#include <map>
#include <tuple>
#include <utility>

#include "app/detail/json_text.hpp"

namespace quillmark::app {

void add_traded_flow(std::unordered_map<orderflow::Price, orderflow::SessionFigures>& profile,
                     const std::vector<orderflow::BeatFlow>& flow) {
  for (const auto& beat : flow) {
    // Beats that only stacked or pulled orders are skipped, so a price enters the profile, and
    // uses up one of its limited places, only once something traded there.
    if (beat.traded == 0) continue;
    auto found = profile.find(beat.price);
    if (found == profile.end()) {
      // At the limit a new price is dropped, while prices already held go on growing.
      if (profile.size() >= orderflow::Attribution::max_session_prices) continue;
      found = profile.emplace(beat.price, orderflow::SessionFigures{}).first;
    }
    auto& figures = found->second;
    // Any side other than 0 or 1 counts as inside. The reference lets one saturating add serve all
    // three figures.
    auto& figure = beat.side == 0 ? figures.at_bid : beat.side == 1 ? figures.at_ask : figures.inside;
    figure = saturating_add(figure, beat.traded);
  }
}

// Whatever id the caller set is overwritten. The new column is pushed before the oldest are
// dropped, and the returned pointer stays valid even after the history lets go of the column.
ChartColumnPtr ChartHistory::add(ChartColumn column) {
  column.id = next_id_++;
  // Must come before the move below, which leaves `column.flow` empty of its data.
  add_traded_flow(profile_, column.flow);
  auto kept = std::make_shared<const ChartColumn>(std::move(column));
  columns_.push_back(kept);
  while (columns_.size() > capacity_) columns_.pop_front();
  return kept;
}

std::vector<ChartColumnPtr> ChartHistory::since(std::optional<std::uint64_t> after) const {
  // Ids are consecutive, so the first column wanted is found by arithmetic.
  std::size_t skip = 0;
  if (after && !columns_.empty()) {
    const std::uint64_t oldest = columns_.front()->id;
    // With ids 5 to 9 kept, `after` 6 skips 6 - 5 + 1 = 2 columns and starts at 7; `after` 3 skips
    // none; `after` 20 is cut to 5 and gives an empty result. Ids start at 1, so the + 1 cannot
    // wrap even for the largest `after`.
    skip =
        *after < oldest ? 0 : static_cast<std::size_t>(std::min<std::uint64_t>(*after - oldest + 1, columns_.size()));
  }
  return {columns_.begin() + static_cast<std::ptrdiff_t>(skip), columns_.end()};
}

std::optional<std::uint64_t> ChartHistory::newest() const {
  if (columns_.empty()) return std::nullopt;
  return columns_.back()->id;
}

std::vector<std::pair<orderflow::Price, orderflow::SessionFigures>> ChartHistory::profile() const {
  std::vector<std::pair<orderflow::Price, orderflow::SessionFigures>> out(profile_.begin(), profile_.end());
  // The map has no order of its own; its prices are unique, so comparing them alone settles the
  // order fully.
  std::sort(out.begin(), out.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  return out;
}

// Call it before adding the beat in question, since the gap is measured from the newest kept
// column. The exchange runs first, so the mark is used up even when the history is empty. A clock
// that went backwards gives 0 rather than a negative gap.
std::int64_t ChartHistory::take_gap(std::int64_t time_ms) {
  if (!std::exchange(gap_marked_, false) || columns_.empty()) return 0;
  return std::max<std::int64_t>(0, time_ms - columns_.back()->time_ms);
}

// Each price is turned into three flows, one per side, so the price limit, the skipping of zeros
// and the saturation apply here as they do to live beats. Columns and ids are untouched.
void ChartHistory::carry_profile(const std::unordered_map<orderflow::Price, orderflow::SessionFigures>& earlier) {
  for (const auto& [price, figures] : earlier) {
    add_traded_flow(profile_, {{price, 0, figures.at_bid}, {price, 1, figures.at_ask}, {price, 2, figures.inside}});
  }
}

ChartColumnPtr ChartHistory::newest_column() const { return columns_.empty() ? nullptr : columns_.back(); }

namespace {

// Mean size per price over `beats` beats, best first.
std::vector<PriceSize> mean_sizes(const std::map<std::int64_t, std::int64_t>& sums, std::uint32_t beats,
                                  bool descending) {
  std::vector<PriceSize> levels;
  levels.reserve(sums.size());
  // Rounded half up; sizes are never negative in a sane feed, and a saturated sum stays in range.
  const auto mean = [beats](std::int64_t sum) {
    // Dividing first and rounding on the remainder avoids adding to a sum that may already be at
    // its maximum. Over 2 beats a sum of 7 gives 3 + 1 = 4; over 4 beats a sum of 5 gives 1.
    // `beats` must not be 0 when there are sums.
    return sum / beats + ((sum % beats) * 2 >= static_cast<std::int64_t>(beats) ? 1 : 0);
  };
  if (descending) {
    // The map rises by price, so bids are read backwards to put the highest first.
    for (auto it = sums.rbegin(); it != sums.rend(); ++it) levels.push_back({it->first, mean(it->second)});
  } else {
    for (const auto& [price, sum] : sums) levels.push_back({price, mean(sum)});
  }
  return levels;
}

// The range must hold at least one column, as both its first and its last are read. State such as
// best prices, VWAP and band comes from the last; only the time comes from the first.
ChartColumnPtr merge(std::vector<ChartColumnPtr>::const_iterator first,
                     std::vector<ChartColumnPtr>::const_iterator last) {
  ChartColumn bucket;
  const ChartColumn& newest = **(last - 1);
  bucket.id = newest.id;
  bucket.time_ms = (*first)->time_ms;
  bucket.best_bid = newest.best_bid;
  bucket.best_ask = newest.best_ask;
  bucket.vwap = newest.vwap;
  bucket.band = newest.band;

  std::map<std::int64_t, std::int64_t> bid_sums;
  std::map<std::int64_t, std::int64_t> ask_sums;
  std::vector<ChartPrint> prints;
  // Keyed by price, then side, so the merged flow comes out in that order.
  std::map<std::pair<std::int64_t, std::uint8_t>, orderflow::BeatFlow> flows;
  std::uint64_t span = 0;
  for (auto it = first; it != last; ++it) {
    const ChartColumn& column = **it;
    span += column.span;
    // Each column weighs as many beats as it covers, so the sizes come out as means over beats.
    const auto add = [&column](std::map<std::int64_t, std::int64_t>& sums, const PriceSize& level) {
      std::int64_t weighted = 0;
      // A size of 10 over a span of 2 and 40 over a span of 1 sum to 60, a mean of 20 over 3
      // beats. A price missing from a column adds nothing, yet that column's span still counts in
      // the divisor.
      if (__builtin_mul_overflow(level.size, static_cast<std::int64_t>(column.span), &weighted)) {
        weighted = std::numeric_limits<std::int64_t>::max();
      }
      sums[level.price] = saturating_add(sums[level.price], weighted);
    };
    for (const auto& level : column.bids) add(bid_sums, level);
    for (const auto& level : column.asks) add(ask_sums, level);
    prints.insert(prints.end(), column.prints.begin(), column.prints.end());
    for (const auto& flow : column.flow) {
      auto& sum = flows[{flow.price, flow.side}];
      sum.price = flow.price;
      sum.side = flow.side;
      sum.traded = saturating_add(sum.traded, flow.traded);
      sum.stacked = saturating_add(sum.stacked, flow.stacked);
      sum.pulled = saturating_add(sum.pulled, flow.pulled);
      sum.hidden = saturating_add(sum.hidden, flow.hidden);
      sum.beyond = saturating_add(sum.beyond, flow.beyond);
    }
    bucket.cvd_reset = bucket.cvd_reset || column.cvd_reset;
    bucket.gap_ms = saturating_add(bucket.gap_ms, column.gap_ms);
  }
  // Already cumulative, so the last value stands for the bucket; summing would count earlier
  // volume again.
  bucket.cvd = newest.cvd;
  for (const auto& [key, flow] : flows) bucket.flow.push_back(flow);
  // Set before the means, which divide by it.
  bucket.span = static_cast<std::uint32_t>(span);
  bucket.bids = mean_sizes(bid_sums, bucket.span, true);
  bucket.asks = mean_sizes(ask_sums, bucket.span, false);

  // Prints of one price and tick become one, in the order their first one came.
  for (const auto& print : prints) {
    auto same = std::find_if(bucket.prints.begin(), bucket.prints.end(), [&](const ChartPrint& kept) {
      // The tick is part of the match: prints at one price with ticks 1 and -1 stay two entries.
      return kept.price == print.price && kept.tick == print.tick;
    });
    if (same == bucket.prints.end()) {
      bucket.prints.push_back(print);
    } else {
      same->size = saturating_add(same->size, print.size);
      same->large = same->large || print.large;
    }
  }
  return std::make_shared<const ChartColumn>(std::move(bucket));
}

void append_levels(std::string& out, const std::vector<PriceSize>& levels) {
  out += '[';
  for (std::size_t i = 0; i < levels.size(); ++i) {
    if (i) out += ',';
    out += '[';
    append_integer(out, levels[i].price);
    out += ',';
    append_integer(out, levels[i].size);
    out += ']';
  }
  out += ']';
}

void append_optional(std::string& out, const std::optional<std::int64_t>& value) {
  if (value) {
    append_integer(out, *value);
  } else {
    out += "null";
  }
}

void append_column(std::string& out, const ChartColumn& column) {
  out += "{\"id\":";
  append_integer(out, column.id);
  out += ",\"time\":";
  append_integer(out, column.time_ms);
  out += ",\"span\":";
  append_integer(out, column.span);
  out += ",\"bids\":";
  append_levels(out, column.bids);
  out += ",\"asks\":";
  append_levels(out, column.asks);
  out += ",\"best_bid\":";
  append_optional(out, column.best_bid);
  out += ",\"best_ask\":";
  append_optional(out, column.best_ask);
  out += ",\"vwap\":";
  append_optional(out, column.vwap);
  out += ",\"band\":";
  if (column.band) {
    out += "{\"up\":";
    append_integer(out, column.band->up);
    out += ",\"down\":";
    append_integer(out, column.band->down);
    out += '}';
  } else {
    out += "null";
  }
  out += ",\"prints\":[";
  for (std::size_t i = 0; i < column.prints.size(); ++i) {
    const ChartPrint& print = column.prints[i];
    if (i) out += ',';
    out += '[';
    append_integer(out, print.price);
    out += ',';
    append_integer(out, print.size);
    out += ',';
    append_integer(out, static_cast<int>(print.tick));
    out += print.large ? ",1]" : ",0]";
  }
  out += "],\"flow\":[";
  for (std::size_t i = 0; i < column.flow.size(); ++i) {
    const auto& flow = column.flow[i];
    if (i) out += ',';
    out += '[';
    // The list needs a single element type, hence the widened side. The last figure, `beyond`, is
    // written after the loop so that no comma trails.
    for (const std::int64_t figure :
         {flow.price, std::int64_t{flow.side}, flow.traded, flow.stacked, flow.pulled, flow.hidden}) {
      append_integer(out, figure);
      out += ',';
    }
    append_integer(out, flow.beyond);
    out += ']';
  }
  out += "],\"cvd\":";
  append_integer(out, column.cvd);
  out += column.cvd_reset ? ",\"cvd_reset\":true" : ",\"cvd_reset\":false";
  // The key is left out entirely when the beats follow on, so a reader must take its absence as no
  // gap.
  if (column.gap_ms > 0) {
    out += ",\"gap\":";
    append_integer(out, column.gap_ms);
  }
  out += '}';
}

}  // namespace

std::vector<ChartColumnPtr> reduce_columns(const std::vector<ChartColumnPtr>& columns, std::size_t buckets) {
  // Zero buckets means no reduction, not an empty result. Past this line there are more columns
  // than buckets, so no bucket is empty, which `merge` relies on.
  if (buckets == 0 || columns.size() <= buckets) return columns;
  std::vector<ChartColumnPtr> reduced;
  reduced.reserve(buckets);
  // Bucket i holds columns [i·n/b, (i+1)·n/b): counts differ by at most one and the last ends at the newest.
  const std::size_t n = columns.size();
  for (std::size_t i = 0; i < buckets; ++i) {
    // For 10 columns in 4 buckets the bounds are 0, 2, 5, 7 and 10, giving 2, 3, 2 and 3 columns.
    const auto first = columns.begin() + static_cast<std::ptrdiff_t>(i * n / buckets);
    const auto last = columns.begin() + static_cast<std::ptrdiff_t>((i + 1) * n / buckets);
    reduced.push_back(merge(first, last));
  }
  return reduced;
}

std::string chart_column_json(const ChartColumn& column) {
  std::string out;
  out.reserve(160 + 24 * (column.bids.size() + column.asks.size() + column.prints.size()));
  append_column(out, column);
  return out;
}

// An estimate from fixed allowances per item, not a limit. The newest column is added separately
// because it is written on its own as well as within `columns`. Ten profile prices and no columns
// give 256 + 480 = 736.
std::size_t chart_history_bytes(const ChartColumn* newest_column, const std::vector<ChartColumnPtr>& columns,
                                std::size_t profile_prices) {
  const auto column_bytes = [](const ChartColumn& column) {
    return 200 + 24 * (column.bids.size() + column.asks.size() + column.prints.size()) + 40 * column.flow.size();
  };
  std::size_t estimate = 256 + 48 * profile_prices + (newest_column ? column_bytes(*newest_column) : 0);
  for (const auto& column : columns) estimate += column_bytes(*column);
  return estimate;
}

std::string chart_history_json(std::uint64_t beat_ms, const ChartColumn* newest_column,
                               const std::vector<ChartColumnPtr>& columns,
                               const std::vector<std::pair<orderflow::Price, orderflow::SessionFigures>>& profile) {
  std::string out;
  // Reserved once, envelope included, to spare regrowing a long text; if the estimate falls short
  // the string still grows.
  out.reserve(chart_history_bytes(newest_column, columns, profile.size()) + chart_history_envelope);
  out += "{\"beat_ms\":";
  append_integer(out, beat_ms);
  out += ",\"newest\":";
  // Null stands for an empty history, and both keys are then still written, as null.
  if (newest_column) {
    append_integer(out, newest_column->id);
    out += ",\"newest_column\":";
    append_column(out, *newest_column);
  } else {
    out += "null,\"newest_column\":null";
  }
  out += ",\"columns\":[";
  for (std::size_t i = 0; i < columns.size(); ++i) {
    if (i) out += ',';
    append_column(out, *columns[i]);
  }
  out += "],\"profile\":[";
  for (std::size_t i = 0; i < profile.size(); ++i) {
    if (i) out += ',';
    out += '[';
    append_integer(out, profile[i].first);
    for (const std::int64_t figure : {profile[i].second.at_bid, profile[i].second.at_ask, profile[i].second.inside}) {
      out += ',';
      append_integer(out, figure);
    }
    out += ']';
  }
  out += "]}";
  return out;
}

}  // namespace quillmark::app
