// The shape of the simulated market over a long seeded run, seen through a viewer's own book record by
// record: a spread that almost never locks or crosses, walls of size that rest for seconds to minutes
// and are sometimes pulled, prints that take out the size they trade against, sweeps through several
// levels, and a mid price that trends and turns.

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <map>
#include <vector>

#include <gtest/gtest.h>

#include "src/book.hpp"
#include "tools/relay-sim/feed.hpp"

namespace quillmark::relay_sim {
namespace {

/// One side's visible size per price in cents: the model's rows summed by level.
using Levels = std::map<std::int64_t, std::int64_t>;

std::int64_t cents(double price) { return std::llround(price * 100.0); }

/// Both sides of the model's visible rows as (price in cents, size), best first; cheap to take after
/// every event and to compare.
struct ModelRows {
  std::vector<std::pair<std::int64_t, std::int64_t>> side[2];
  bool operator==(const ModelRows&) const = default;
};

ModelRows model_rows(const L2Feed& feed) {
  ModelRows rows;
  for (const Side s : {Side::Bid, Side::Ask}) {
    for (const BookEntry& row : feed.book().rows(s)) {
      rows.side[s == Side::Bid ? 0 : 1].emplace_back(cents(row.price), row.size);
    }
  }
  return rows;
}

Levels levels_of(const std::vector<std::pair<std::int64_t, std::int64_t>>& rows) {
  Levels levels;
  for (const auto& [price, size] : rows) levels[price] += size;
  return levels;
}

/// A display level of one side sampled once a second.
struct LevelSample {
  double at = 0.0;
  Side side = Side::Bid;
  std::int64_t price = 0;  // cents
  std::int64_t size = 0;
  bool best = false;  // the best level of its side
};

struct Observed {
  std::uint64_t states = 0;               // viewer book states with both sides quoted
  std::uint64_t locked_or_crossed = 0;    // of those, best bid >= best ask
  std::vector<LevelSample> samples;       // every displayed level, once a second
  std::vector<double> mids;               // mid in cents, once a second
  int print_groups = 0;                   // aggressive orders seen on the tape
  int sweeps = 0;                         // of those, ones that printed at three or more prices
  std::vector<std::string> print_faults;  // prints that did not take out what they traded against
  int reserve_prints = 0;                 // prints beyond the best level's size that left it as it was
  int away_prints = 0;                    // off-exchange prints, which take nothing from the book
};

/// Checks one aggressive order's prints against the model's levels before and after it: they trade
/// the side's best level first, then level by level outward, and each level loses exactly what printed.
void check_prints(const std::vector<TradeUpdate>& prints, const ModelRows& before, const ModelRows& after, int rows,
                  double at, Observed& seen) {
  const std::int64_t first = cents(prints.front().price);
  const bool buy = !before.side[1].empty() && first >= before.side[1].front().first;
  const Levels was = levels_of(before.side[buy ? 1 : 0]);
  const Levels now = levels_of(after.side[buy ? 1 : 0]);
  std::map<std::int64_t, std::int64_t> printed;
  for (const TradeUpdate& print : prints) printed[cents(print.price)] += print.size;
  const auto fault = [&](const std::string& what) {
    seen.print_faults.push_back(what + " at " + std::to_string(at) + " s");
  };
  if (was.empty()) {
    fault("a print against an empty side");
    return;
  }
  // Levels walked from the best outward: every one before the last printed level is gone. The
  // deepest visible level of a full side may have more quotes below the last row, which come into
  // view when rows above it go; its size is not known.
  const bool full = before.side[buy ? 1 : 0].size() == static_cast<std::size_t>(rows);
  const std::int64_t cut = buy ? std::prev(was.end())->first : was.begin()->first;
  auto level = buy ? was.begin() : std::prev(was.end());
  if (level->first != first) fault("a print away from the best level");
  for (std::size_t i = 0; i < printed.size(); ++i) {
    const std::int64_t price = level->first;
    const auto traded = printed.find(price);
    if (traded == printed.end()) {
      fault("a level skipped");
      return;
    }
    const auto left = now.find(price);
    const std::int64_t remaining = left == now.end() ? 0 : left->second;
    if (remaining != level->second - traded->second && !(full && price == cut)) {
      fault("a level not reduced by its prints");
    }
    if (i + 1 < printed.size() && remaining != 0) fault("a swept level left standing");
    if (buy ? ++level == was.end() : level-- == was.begin()) break;
  }
  ++seen.print_groups;
  seen.sweeps += printed.size() >= 3 ? 1 : 0;
}

Observed observe(const std::string& symbol, std::uint64_t seed, const L2Settings& settings, double seconds) {
  L2Feed feed(symbol, seed, settings);
  L2Book book(symbol);
  Observed seen;
  double next_sample = 1.0;
  ModelRows model = model_rows(feed);
  ModelRows before;
  ModelRows after;
  std::vector<TradeUpdate> prints;
  double prints_at = 0.0;
  for (;;) {
    TimedEvent event = feed.next();
    if (event.at >= seconds) break;
    ModelRows model_now = model_rows(feed);
    const bool changed = model_now != model;
    std::swap(model, model_now);  // model_now holds the rows before this event

    // The tape: the prints of one order come out together, right after the model changed for them.
    if (auto* print = std::get_if<TradeUpdate>(&event.event)) {
      if (print->exchange == "FINRA") {
        ++seen.away_prints;
        continue;
      }
      if (!changed && (prints.empty() || event.at != prints_at)) {
        // A reserve order shows its size again: a print of an order of its own (not one more print of the order
        // before, which came at the same time) at a best level, larger than it, that leaves it standing.
        const std::int64_t price = cents(print->price);
        bool reserve = false;
        for (const auto& side : model.side) {
          const Levels levels = levels_of(side);
          const auto level = levels.find(price);
          const bool best = level != levels.end() && (level == levels.begin() || std::next(level) == levels.end());
          reserve = reserve || (best && print->size > level->second);
        }
        if (reserve) {
          ++seen.reserve_prints;
          continue;
        }
      }
      if (changed) {
        if (!prints.empty()) check_prints(prints, before, after, settings.rows, prints_at, seen);
        prints.clear();
        before = std::move(model_now);
        after = model;
        prints_at = event.at;
      }
      prints.push_back(*print);
      continue;
    }

    if (auto* snapshot = std::get_if<SnapshotEvent>(&event.event)) {
      for (auto& row : snapshot->bids) book.apply_update(row);
      for (auto& row : snapshot->asks) book.apply_update(row);
    } else if (auto* depth = std::get_if<DepthUpdate>(&event.event)) {
      book.apply_update(*depth);
    } else {
      continue;
    }
    const auto bid = book.best_bid();
    const auto ask = book.best_ask();
    if (!bid || !ask) continue;
    ++seen.states;
    seen.locked_or_crossed += *bid >= *ask ? 1 : 0;

    // Once a second, the levels a chart would draw, from a book that owes no rows.
    if (feed.settled() && event.at >= next_sample) {
      next_sample = std::floor(event.at) + 1.0;
      seen.mids.push_back(static_cast<double>(cents(*bid) + cents(*ask)) / 2.0);
      for (const Side side : {Side::Bid, Side::Ask}) {
        const auto levels = aggregate(side == Side::Bid ? book.bids() : book.asks(), 40, side == Side::Bid);
        for (std::size_t i = 0; i < levels.size(); ++i) {
          seen.samples.push_back({event.at, side, cents(levels[i].price), levels[i].total_size, i == 0});
        }
      }
    }
  }
  if (!prints.empty()) check_prints(prints, before, after, settings.rows, prints_at, seen);
  return seen;
}

/// Walls: levels that held at least `threshold` shares through consecutive samples.
struct Walls {
  int count = 0;         // held for `min_seconds` or longer
  double longest = 0.0;  // seconds
  int pulled = 0;        // of those, gone while the price had not reached them
};

Walls find_walls(const std::vector<LevelSample>& samples, std::int64_t threshold, double min_seconds) {
  struct Run {
    double start = 0.0;
    double last = 0.0;
    bool best = false;  // the best level of its side when last seen
  };
  using Key = std::pair<Side, std::int64_t>;
  std::map<Key, Run> open;
  std::map<Side, std::int64_t> best_now;
  Walls walls;
  const auto held = [&](const Run& run) {
    if (run.last - run.start < min_seconds) return false;
    ++walls.count;
    walls.longest = std::max(walls.longest, run.last - run.start);
    return true;
  };
  for (std::size_t i = 0; i < samples.size();) {
    // One sample time: its levels at or above the threshold, then the runs that did not go on end.
    const double at = samples[i].at;
    std::map<Key, bool> present;
    for (; i < samples.size() && samples[i].at == at; ++i) {
      const LevelSample& s = samples[i];
      if (s.best) best_now[s.side] = s.price;
      if (s.size >= threshold) present[{s.side, s.price}] = s.best;
    }
    for (auto run = open.begin(); run != open.end();) {
      if (present.count(run->first) != 0) {
        ++run;
        continue;
      }
      // Pulled: not the best level when last seen, and the best price has not gone through it.
      const auto [side, price] = run->first;
      const bool passed = side == Side::Bid ? best_now[side] < price : best_now[side] > price;
      if (held(run->second) && !run->second.best && !passed) ++walls.pulled;
      run = open.erase(run);
    }
    for (const auto& [key, best] : present) {
      Run& run = open.try_emplace(key, Run{at, at, best}).first->second;
      run.last = at;
      run.best = best;
    }
  }
  for (const auto& [key, run] : open) held(run);
  return walls;
}

TEST(SimMarketShape, LongRunsLookLikeARealBook) {
  struct Case {
    const char* symbol;
    std::uint64_t seed;
    double rate;     // depth messages per second
    double minutes;  // of feed time
  };
  for (const Case& c :
       {Case{"ABAT", 1, 40, 30}, Case{"AAPL", 2, 40, 30}, Case{"QXYZ", 3, 40, 30}, Case{"ABAT", 4, 1000, 5}}) {
    SCOPED_TRACE(std::string(c.symbol) + " seed " + std::to_string(c.seed));
    L2Settings settings;
    settings.rate = c.rate;
    const Observed seen = observe(c.symbol, c.seed, settings, c.minutes * 60.0);
    const std::int64_t tick = PricePath(profile_for(c.symbol, c.seed), c.seed).tick();

    const double locked = static_cast<double>(seen.locked_or_crossed) / static_cast<double>(seen.states);
    std::vector<std::int64_t> sizes;
    for (const LevelSample& s : seen.samples) sizes.push_back(s.size);
    std::nth_element(sizes.begin(), sizes.begin() + static_cast<std::ptrdiff_t>(sizes.size() / 2), sizes.end());
    const std::int64_t median = sizes[sizes.size() / 2];
    const Walls walls = find_walls(seen.samples, 10 * median, 20.0);
    const auto [low, high] = std::minmax_element(seen.mids.begin(), seen.mids.end());
    int up_minutes = 0;
    int down_minutes = 0;
    for (std::size_t i = 60; i < seen.mids.size(); i += 60) {
      up_minutes += seen.mids[i] > seen.mids[i - 60] ? 1 : 0;
      down_minutes += seen.mids[i] < seen.mids[i - 60] ? 1 : 0;
    }
    const double levels_per_side =
        static_cast<double>(seen.samples.size()) / (2.0 * static_cast<double>(seen.mids.size()));
    std::printf(
        "%s seed %llu at %.0f/s for %.0f min: %.3f %% of %llu states locked or crossed; %.1f levels a side, "
        "median %lld; %d walls of 10x that for 20 s or more (longest %.0f s, %d pulled); %d orders printed, "
        "%d sweeps; mid %.1f to %.1f cents (tick %lld), %d minutes up, %d down\n",
        c.symbol, static_cast<unsigned long long>(c.seed), c.rate, c.minutes, 100.0 * locked,
        static_cast<unsigned long long>(seen.states), levels_per_side, static_cast<long long>(median), walls.count,
        walls.longest, walls.pulled, seen.print_groups, seen.sweeps, *low, *high, static_cast<long long>(tick),
        up_minutes, down_minutes);

    EXPECT_LT(locked, 0.002) << "a real book is rarely locked or crossed";
    EXPECT_GE(levels_per_side, 6.0) << "a depth chart needs prices to show on either side";
    EXPECT_GE(walls.count, static_cast<int>(c.minutes / 2)) << "walls should come and go";
    EXPECT_GE(walls.longest, 60.0) << "some wall should rest for a minute or more";
    EXPECT_GE(walls.pulled, 1) << "some wall should be pulled before the price reaches it";
    EXPECT_TRUE(seen.print_faults.empty())
        << seen.print_faults.size() << " faults, first: " << seen.print_faults.front();
    EXPECT_GT(seen.print_groups, static_cast<int>(c.minutes * 60));
    EXPECT_GE(seen.sweeps, static_cast<int>(c.minutes / 3)) << "orders should sometimes sweep several levels";
    EXPECT_GE(seen.reserve_prints, static_cast<int>(c.minutes)) << "reserve orders should print beyond their size";
    EXPECT_GE(seen.away_prints, static_cast<int>(c.minutes)) << "some prints should be off-exchange";
    EXPECT_GE(*high - *low, 8.0 * static_cast<double>(tick)) << "the mid should move";
    if (c.minutes >= 10) {
      EXPECT_GE(up_minutes, 3) << "the mid should rise in some minutes";
      EXPECT_GE(down_minutes, 3) << "and fall in others";
    }
  }
}

}  // namespace
}  // namespace quillmark::relay_sim
