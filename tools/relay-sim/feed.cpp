#include "tools/relay-sim/feed.hpp"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <numeric>

#include <fmt/format.h>

namespace quillmark::relay_sim {
namespace {

// As a due time, infinity loses every comparison with a finite one, which switches a schedule off.
constexpr double never = std::numeric_limits<double>::infinity();

// Of the marketable orders, this share prints away from the book instead: at the midpoint of the spread or
// off-exchange at the touch (a trade reporting facility), with no row message.
constexpr double away_share = 0.08;

// Rounds to four decimals, so 1000 dollars over 300 shares gives 3.3333. Without volume it returns
// 0 and avoids the division.
double vwap_of(double value, std::int64_t volume) {
  return volume > 0 ? std::round(value / static_cast<double>(volume) * 10'000.0) / 10'000.0 : 0.0;
}

}  // namespace

std::string clock_text(std::int64_t ms) {
  constexpr std::int64_t day = 86'400'000;
  // The remainder of a negative time is negative, so a day is added before the second remainder:
  // -1,000 ms becomes 86,399,000, or 23:59:59.
  ms = ((ms % day) + day) % day;
  return fmt::format("{:02}:{:02}:{:02}", ms / 3'600'000, ms / 60'000 % 60, ms / 1'000 % 60);
}

// The trade flow and the book draw from separate generators, so extra draws in one do not shift
// the sequence of the other.
L2Feed::L2Feed(const std::string& symbol, std::uint64_t seed, const L2Settings& settings)
    : settings_(settings),
      profile_(profile_for(symbol, seed)),
      path_(profile_, seed),
      rng_(stream_seed(seed, symbol, "flow")),
      book_(venues_for(symbol, seed), settings.rows, path_.center_at(0.0), path_.tick(),
            Rng(stream_seed(seed, symbol, "book"))),
      next_ping_(settings.ping_interval),
      traded_volume_(profile_.initial_volume),
      traded_value_(dollars(profile_.initial_vwap_cents) * static_cast<double>(profile_.initial_volume)) {
  if (settings_.trade_rate > 0.0) {
    next_trade_ = rng_.exponential(1.0 / settings_.trade_rate);
  }
  if (settings_.status_interval > 0.0) {
    next_status_ = settings_.status_interval;
  }
  // Right after subscribing: the book as it stands, the company, the day's volume so far.
  SnapshotEvent snapshot{book_.snapshot_bids(), book_.snapshot_asks()};
  if (settings_.depth_limit > 0) {
    const auto limit = static_cast<std::size_t>(settings_.depth_limit);
    // Bids are cut first and asks get what is left: with 10 rows a side and a limit of 15, 10 bids
    // and 5 asks remain. The subtraction cannot wrap, as the bids no longer exceed the limit.
    snapshot.bids.resize(std::min(snapshot.bids.size(), limit));
    snapshot.asks.resize(std::min(snapshot.asks.size(), limit - snapshot.bids.size()));
  }
  depth_records_ = snapshot.bids.size() + snapshot.asks.size();
  ready_.push_back({0.0, std::move(snapshot)});
  ready_.push_back({0.0, profile_.company});
  ready_.push_back({0.0, RtVolumeUpdate{static_cast<double>(traded_volume_), vwap_of(traded_value_, traded_volume_)}});
}

bool L2Feed::depth_allowed() const { return settings_.depth_limit == 0 || depth_records_ < settings_.depth_limit; }

TimedEvent L2Feed::next() {
  while (ready_.empty()) {
    const double depth_at = depth_allowed() ? static_cast<double>(depth_messages_) / settings_.rate : never;
    const double trade_at = depth_allowed() ? next_trade_ : never;
    const double first = std::min({next_ping_, next_status_, trade_at, depth_at});

    if (first == next_ping_) {
      ready_.push_back({next_ping_, PingEvent{}});
      next_ping_ += settings_.ping_interval;
    } else if (first == next_status_) {
      ready_.push_back({next_status_, StatusEvent{"ok", "market data farm connection is OK"}});
      next_status_ += settings_.status_interval;
    } else if (first == trade_at) {
      const double at = next_trade_;
      next_trade_ += rng_.exponential(1.0 / settings_.trade_rate);
      // Skip a print while the book still owes many rows, so a high trade rate cannot outrun the depth rate.
      if (pending_.size() > static_cast<std::size_t>(4 * settings_.rows)) {
        continue;
      }
      if (rng_.chance(away_share)) {
        print_away(at);
        continue;
      }
      std::vector<DepthUpdate> changes;
      const std::vector<Print> prints = book_.trade(rng_.chance(0.5), changes);
      // The prints, then at once the rows that show what they took, as a relay sends a trade and its quotes.
      tape(prints, at);
      burst(changes, at);
    } else {
      // The book moves when it owes nothing, or when it has not moved for a second and owes less than
      // both sides' rows, so row messages never pile up at a low rate and a slow feed's trades cannot
      // keep it still for long. Levels the price moved through were traded away: their prints come
      // before the rows that show it.
      bool move = pending_.empty() ||
                  (depth_at >= last_move_ + 1.0 && pending_.size() < static_cast<std::size_t>(2 * settings_.rows));
      std::vector<DepthUpdate> changes;
      bool sent = false;
      while (move) {
        const std::vector<Print> prints = book_.evolve(path_.center_at(depth_at), depth_at, changes);
        last_move_ = depth_at;
        if (settings_.trade_rate > 0.0 && !prints.empty()) {
          // Levels traded away: their prints, then at once the rows that show it.
          tape(prints, depth_at);
          burst(changes, depth_at);
          sent = true;
        } else {
          pending_.insert(pending_.end(), changes.begin(), changes.end());
        }
        changes.clear();
        move = pending_.empty() && !sent;  // a change no subscriber can see: another one
      }
      if (!pending_.empty()) {
        ready_.push_back({depth_at, std::move(pending_.front())});
        pending_.pop_front();
        ++depth_messages_;
        ++depth_records_;
      }
    }
  }
  TimedEvent event = std::move(ready_.front());
  ready_.pop_front();
  return event;
}

bool L2Feed::settled() const {
  return pending_.empty() && std::none_of(ready_.begin(), ready_.end(), [](const TimedEvent& e) {
           return std::holds_alternative<DepthUpdate>(e.event);
         });
}

void L2Feed::burst(const std::vector<DepthUpdate>& changes, double at) {
  // Owed rows first, so the rows stay in order; each counts toward the pace, so the rate holds on average.
  pending_.insert(pending_.end(), changes.begin(), changes.end());
  while (!pending_.empty() && depth_allowed()) {
    ready_.push_back({at, std::move(pending_.front())});
    pending_.pop_front();
    ++depth_messages_;
    ++depth_records_;
  }
}

void L2Feed::print_away(double at) {
  const auto bids = book_.rows(Side::Bid);
  const auto asks = book_.rows(Side::Ask);
  if (bids.empty() || asks.empty()) {
    return;
  }
  const std::int64_t size = 100 * rng_.between(1, 30);
  double price = 0.0;
  if (rng_.chance(0.5)) {
    price = std::round((bids.front().price + asks.front().price) * 5'000.0) / 10'000.0;  // the midpoint, to $0.0001
  } else {
    price = rng_.chance(0.5) ? bids.front().price : asks.front().price;
  }
  // Reported by a trade reporting facility, as US off-exchange prints are.
  const std::string venue = "FINRA";
  const auto clock = clock_text(settings_.session_start_ms + static_cast<std::int64_t>(at * 1000.0));
  traded_volume_ += size;
  traded_value_ += price * static_cast<double>(size);
  ready_.push_back({at, TradeUpdate{clock, price, size, venue}});
  ready_.push_back({at, RtVolumeUpdate{static_cast<double>(traded_volume_), vwap_of(traded_value_, traded_volume_)}});
}

// Queues each print as a trade followed by the day's totals, which already include it. With a
// session start of 34,200,000 ms, a print at 1.5 s is stamped 09:30:01.
void L2Feed::tape(const std::vector<Print>& prints, double at) {
  const auto clock = clock_text(settings_.session_start_ms + static_cast<std::int64_t>(at * 1000.0));
  for (const Print& print : prints) {
    traded_volume_ += print.size;
    traded_value_ += dollars(print.price_cents) * static_cast<double>(print.size);
    ready_.push_back({at, TradeUpdate{clock, dollars(print.price_cents), print.size, print.venue}});
    ready_.push_back({at, RtVolumeUpdate{static_cast<double>(traded_volume_), vwap_of(traded_value_, traded_volume_)}});
  }
}

// The path is built from the same profile and seed as in L2Feed, so the bands follow the price
// that the depth feed shows for that symbol.
LuldFeed::LuldFeed(const std::string& symbol, std::uint64_t seed, const LuldSettings& settings)
    : settings_(settings),
      profile_(profile_for(symbol, seed)),
      path_(profile_, seed),
      published_reference_(profile_.reference_cents),
      next_ping_(settings.ping_interval),
      next_check_(settings.check_interval) {}

LuldBandEvent LuldFeed::band(std::int64_t reference_cents, const char* indicator) const {
  const BandCents band = luld_band(reference_cents, profile_.tier1);
  return {profile_.symbol, dollars(band.limit_up), dollars(band.limit_down), indicator};
}

TimedEvent LuldFeed::next() {
  if (!opened_) {
    opened_ = true;
    return {0.0, band(published_reference_, "A")};
  }
  if (next_ping_ <= next_check_) {
    const double at = next_ping_;
    next_ping_ += settings_.ping_interval;
    return {at, PingEvent{}};
  }
  const double at = next_check_;
  next_check_ += settings_.check_interval;
  // Catches up on one sample per second however far apart the checks are, and keeps the last 300,
  // a window of five minutes.
  for (; next_sample_ <= at; next_sample_ += 1.0) {
    samples_.push_back(path_.center_at(next_sample_));
    if (samples_.size() > 300) {
      samples_.pop_front();
    }
  }
  const auto sum = std::accumulate(samples_.begin(), samples_.end(), std::int64_t{0});
  const auto count = static_cast<std::int64_t>(samples_.size());
  // Adding half the count rounds to the nearest cent: a sum of 1,001 over 2 samples gives 501, not
  // 500.
  const std::int64_t reference = (sum + count / 2) / count;
  // The reference moves only on a change of at least 1%, tested in whole cents: from 250, a change
  // of 3 counts (300 >= 250) and one of 2 does not. Otherwise the old band is sent again.
  if (std::llabs(reference - published_reference_) * 100 >= published_reference_) {
    published_reference_ = reference;
  }
  return {at, band(published_reference_, "B")};
}

}  // namespace quillmark::relay_sim
