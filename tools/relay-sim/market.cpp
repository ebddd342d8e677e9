#include "tools/relay-sim/market.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <numbers>
#include <utility>

namespace quillmark::relay_sim {
namespace {

std::uint64_t fnv1a(std::string_view text, std::uint64_t hash) {
  for (unsigned char c : text) {
    hash = (hash ^ c) * 0x100000001b3ULL;
  }
  return hash;
}

std::uint64_t splitmix64(std::uint64_t x) {
  x += 0x9e3779b97f4a7c15ULL;
  x = (x ^ (x >> 30)) * 0xbf58476d1ce4e5b9ULL;
  x = (x ^ (x >> 27)) * 0x94d049bb133111ebULL;
  return x ^ (x >> 31);
}

struct KnownSymbol {
  std::string_view symbol;
  std::string_view long_name;
  std::string_view industry;
  std::string_view category;
  std::int64_t reference_cents;
  bool tier1;
  std::int64_t initial_volume;
};

// A few symbols a demo is likely to be pointed at; prices are round figures, not quotes.
constexpr std::array known_symbols{
    KnownSymbol{"ABAT", "AMERICAN BATTERY TECHNOLOGY", "Basic Materials", "Mining", 287, false, 1'843'200},
    KnownSymbol{"AAPL", "APPLE INC", "Technology", "Computers", 18984, true, 21'406'300},
    KnownSymbol{"MSFT", "MICROSOFT CORP", "Technology", "Software", 41520, true, 9'812'700},
    KnownSymbol{"NVDA", "NVIDIA CORP", "Technology", "Semiconductors", 12140, true, 88'240'100},
    KnownSymbol{"TSLA", "TESLA INC", "Consumer, Cyclical", "Auto Manufacturers", 24850, true, 41'977'600},
    KnownSymbol{"AMD", "ADVANCED MICRO DEVICES", "Technology", "Semiconductors", 15890, true, 17'530'900},
    KnownSymbol{"GME", "GAMESTOP CORP-CLASS A", "Consumer, Cyclical", "Retail", 2315, false, 6'204'400},
    KnownSymbol{"SPY", "SPDR S&P 500 ETF TRUST", "Funds", "Equity Fund", 54830, true, 35'118'000},
};

constexpr std::array<std::string_view, 12> exchange_names{"ARCA", "NSDQ", "EDGX", "BATS", "BYX",   "IEX",
                                                          "MEMX", "AMEX", "NYSE", "EDGA", "PEARL", "LTSE"};

constexpr std::int64_t lot = 100;
constexpr std::int64_t usual_size = 10 * lot;  // a size quotes lean back toward as they change

// Walls: two to six ticks from the inside, fifteen to forty times a visible level's mean size, placed
// about every half minute per side (at most two at a time) and pulled after seconds to minutes; one
// the price comes to lasts some eight seconds more on average before it is pulled, unless it is
// traded away first.
constexpr int walls_per_side = 2;
constexpr double wall_gap_seconds = 30.0;
constexpr double wall_mean_life_seconds = 50.0;
constexpr double wall_shortest_seconds = 5.0;
constexpr double wall_longest_seconds = 300.0;
constexpr double wall_flight_seconds = 8.0;

// A spread wider than one step (the inside level traded or pulled away) is filled again by a quoter in
// about this long.
constexpr double refill_seconds = 1.0;

// A marketable order is now and then a sweep through two to four levels.
constexpr double sweep_share = 0.012;

// Now and then the inside quote is a reserve (iceberg) order: a print two to four times the size it shows,
// which it shows again at once.
constexpr double reserve_share = 0.05;

// The first venue of a symbol flickers size at the touch: on about this share of market events its quote at
// one side's best price comes, or goes again.
constexpr double flicker_share = 0.25;

}  // namespace

int Rng::geometric(double p, int cap) {
  int failures = 0;
  while (failures < cap && !chance(p)) {
    ++failures;
  }
  return failures;
}

double Rng::exponential(double mean) { return -mean * std::log1p(-unit()); }

double Rng::normal() {
  const double u = 1.0 - unit();  // (0, 1], so the logarithm is finite
  const double v = unit();
  return std::sqrt(-2.0 * std::log(u)) * std::cos(2.0 * std::numbers::pi * v);
}

std::uint64_t stream_seed(std::uint64_t seed, std::string_view symbol, std::string_view stream) {
  std::uint64_t hash = fnv1a(symbol, 0xcbf29ce484222325ULL);
  hash = fnv1a("/", hash);
  hash = fnv1a(stream, hash);
  return splitmix64(seed ^ splitmix64(hash));
}

SymbolProfile profile_for(std::string_view symbol, std::uint64_t seed) {
  SymbolProfile profile;
  profile.symbol = std::string(symbol);
  for (const auto& known : known_symbols) {
    if (known.symbol == symbol) {
      profile.company = {std::string(known.long_name), std::string(known.industry), std::string(known.category)};
      profile.reference_cents = known.reference_cents;
      profile.tier1 = known.tier1;
      profile.initial_volume = known.initial_volume;
      profile.initial_vwap_cents = known.reference_cents;
      return profile;
    }
  }
  // Any other symbol: a plain description and a price between $5 and $150, spread evenly on a log scale.
  Rng rng(stream_seed(seed, symbol, "profile"));
  profile.company = {std::string(symbol) + " (simulated)", "Simulated", "Common Stock"};
  profile.reference_cents = std::llround(500.0 * std::pow(30.0, rng.unit()));
  profile.initial_volume = rng.between(2'000, 50'000) * lot;
  profile.initial_vwap_cents =
      profile.reference_cents + rng.between(-profile.reference_cents / 100, profile.reference_cents / 100);
  return profile;
}

std::vector<std::string> venues_for(std::string_view symbol, std::uint64_t seed) {
  Rng rng(stream_seed(seed, symbol, "venues"));
  std::vector<std::string> names(exchange_names.begin(), exchange_names.end());
  for (std::size_t i = names.size() - 1; i > 0; --i) {
    std::swap(names[i], names[rng.below(i + 1)]);
  }
  names.resize(static_cast<std::size_t>(rng.between(8, 12)));
  return names;
}

BandCents luld_band(std::int64_t reference_cents, bool tier1) {
  std::int64_t amount = 0;
  if (reference_cents > 300) {
    amount = (reference_cents * (tier1 ? 5 : 10) + 50) / 100;
  } else if (reference_cents >= 75) {
    amount = (reference_cents * 20 + 50) / 100;
  } else {
    amount = std::min<std::int64_t>(15, (reference_cents * 75 + 50) / 100);
  }
  return {std::max<std::int64_t>(1, reference_cents - amount), reference_cents + amount};
}

PricePath::PricePath(const SymbolProfile& profile, std::uint64_t seed)
    : rng_(stream_seed(seed, profile.symbol, "path")),
      reference_(profile.reference_cents),
      center_(profile.reference_cents),
      tick_(1 + profile.reference_cents / 4000),
      fair_(static_cast<double>(profile.reference_cents)) {
  // Stay within 40% of the narrowest band the reference could move into (a band narrows when its
  // reference crosses a tier's price), so quotes and prints stay inside the band even after the
  // reference price has followed the walk.
  std::int64_t room = reference_;
  for (const std::int64_t at : {reference_ * 9 / 10, reference_, reference_ * 11 / 10}) {
    const BandCents band = luld_band(at, profile.tier1);
    room = std::min({room, at - band.limit_down, band.limit_up - at});
  }
  floor_ = std::max<std::int64_t>(1, reference_ - room * 4 / 10);
  ceiling_ = reference_ + room * 4 / 10;
}

std::int64_t PricePath::center_at(double t) {
  const auto target = static_cast<std::int64_t>(std::max(0.0, t) / step_seconds);
  while (steps_ < target) {
    step();
    ++steps_;
  }
  return center_;
}

void PricePath::step() {
  constexpr double steps_per_minute = 60.0 / step_seconds;
  if (steps_ >= leg_end_) {
    // A new leg of one to several minutes: flat a third of the time, otherwise up or down at half a
    // tick to two ticks a minute.
    const double per_minute =
        rng_.chance(1.0 / 3.0) ? 0.0 : (rng_.chance(0.5) ? 1.0 : -1.0) * (0.5 + 1.5 * rng_.unit());
    drift_ = per_minute / steps_per_minute;
    leg_end_ = steps_ + static_cast<std::int64_t>(steps_per_minute * (1.0 + rng_.exponential(2.0)));
  }
  // In ticks: the leg's drift, a pull back toward the reference that takes about five minutes (less
  // when the band leaves fewer than thirty ticks of room, so the price seldom rests at its limits),
  // jitter, and about every two minutes a burst of orders that moves the price two to four ticks at
  // once, mostly with the leg.
  const double tick = static_cast<double>(tick_);
  const double away = (fair_ - static_cast<double>(reference_)) / tick;
  const double room = static_cast<double>(ceiling_ - reference_) / tick;
  const double pull_steps = 5.0 * steps_per_minute * std::clamp(room / 30.0, 0.2, 1.0);
  double move = drift_ - away / pull_steps + 0.13 * rng_.normal();
  if (rng_.chance(1.0 / (2.0 * steps_per_minute))) {
    const bool with_leg = drift_ != 0.0 && rng_.chance(0.7);
    const bool up = with_leg ? drift_ > 0.0 : rng_.chance(0.5);
    move += static_cast<double>(rng_.between(2, 4)) * (up ? 1.0 : -1.0);
  }
  fair_ = std::clamp(fair_ + move * tick, static_cast<double>(floor_), static_cast<double>(ceiling_));
  // The anchor follows in whole ticks, three quarters of a tick behind, so it does not flicker
  // between two prices.
  while (fair_ - static_cast<double>(center_) >= 0.75 * tick && center_ + tick_ <= ceiling_) {
    center_ += tick_;
  }
  while (static_cast<double>(center_) - fair_ >= 0.75 * tick && center_ - tick_ >= floor_) {
    center_ -= tick_;
  }
}

DepthBook::DepthBook(std::vector<std::string> venues, int rows, std::int64_t center, std::int64_t tick, Rng rng)
    : venues_(std::move(venues)), rows_(rows), tick_(tick), center_(center), rng_(rng) {
  keep_depth(center);
  for (const Side side : {Side::Bid, Side::Ask}) {
    add_wall(side, 0.0);
    next_wall_[side == Side::Bid ? 0 : 1] = rng_.exponential(wall_gap_seconds);
  }
  sort(Side::Bid);
  sort(Side::Ask);
  sent_bids_ = visible(Side::Bid);
  sent_asks_ = visible(Side::Ask);
}

std::vector<DepthUpdate> DepthBook::snapshot_bids() const {
  std::vector<DepthUpdate> inserts;
  for (std::size_t i = 0; i < sent_bids_.size(); ++i) {
    inserts.push_back(message(Side::Bid, static_cast<int>(i), sent_bids_[i], DepthOperation::Insert));
  }
  return inserts;
}

std::vector<DepthUpdate> DepthBook::snapshot_asks() const {
  std::vector<DepthUpdate> inserts;
  for (std::size_t i = 0; i < sent_asks_.size(); ++i) {
    inserts.push_back(message(Side::Ask, static_cast<int>(i), sent_asks_[i], DepthOperation::Insert));
  }
  return inserts;
}

std::int64_t DepthBook::inside_price(Side side, std::int64_t center) const {
  return side == Side::Bid ? center : center + 1;
}

void DepthBook::place(Side side, int venue, std::int64_t price, std::int64_t size) {
  // One venue, one quote per price.
  auto& side_quotes = quotes(side);
  const auto same = std::find_if(side_quotes.begin(), side_quotes.end(),
                                 [&](const Quote& q) { return q.venue == venue && q.price == price; });
  if (same != side_quotes.end()) {
    same->size += size;
  } else {
    side_quotes.push_back({venue, price, size, ++arrivals_});
  }
}

void DepthBook::add_quote(Side side, std::int64_t center) {
  auto& side_quotes = quotes(side);
  const auto venue_count = static_cast<int>(venues_.size());
  const int per_venue = (rows_ * 3 / 2 + venue_count - 1) / venue_count + 1;
  for (int attempt = 0; attempt < 16; ++attempt) {
    const auto venue = static_cast<int>(rng_.below(venues_.size()));
    const auto quoted =
        std::count_if(side_quotes.begin(), side_quotes.end(), [&](const Quote& q) { return q.venue == venue; });
    if (quoted >= per_venue) {
      continue;
    }
    // Quotes spread over a dozen levels, crowding a little toward the inside; deeper ones are larger.
    const int depth = rng_.chance(0.3) ? rng_.geometric(0.35, 11) : static_cast<int>(rng_.below(12));
    const std::int64_t offset = depth * tick_;
    const std::int64_t price =
        side == Side::Bid ? inside_price(side, center) - offset : inside_price(side, center) + offset;
    if (price < 1) {
      continue;
    }
    std::int64_t size = lot * rng_.between(1, 10) + lot * depth * rng_.between(0, 2);
    if (rng_.chance(0.15)) {
      size *= rng_.between(2, 5);
    }
    place(side, venue, price, size);
    return;
  }
}

void DepthBook::follow_center(std::int64_t center, std::vector<Print>& prints) {
  if (center == center_) {
    return;
  }
  // The orders that move the price take out every level in their way, best first, walls included.
  const bool up = center > center_;
  const Side taken = up ? Side::Ask : Side::Bid;
  auto& side_quotes = quotes(taken);
  sort(taken);
  const auto in_way = [&](const Quote& q) { return up ? q.price < inside_price(Side::Ask, center) : q.price > center; };
  for (const Quote& q : side_quotes) {
    if (in_way(q)) {
      prints.push_back({q.price, q.size, venues_[static_cast<std::size_t>(q.venue)]});
    }
  }
  std::erase_if(side_quotes, in_way);

  // Quoters follow: one or two join the new inside on the side the price moved toward, and after a
  // jump another fills one of the levels it skipped.
  const Side joining = up ? Side::Bid : Side::Ask;
  const std::int64_t inside = inside_price(joining, center);
  const int joins = 1 + static_cast<int>(rng_.below(2));
  for (int i = 0; i < joins; ++i) {
    place(joining, static_cast<int>(rng_.below(venues_.size())), inside, lot * rng_.between(1, 8));
  }
  const std::int64_t skipped = (up ? center - center_ : center_ - center) / tick_ - 1;
  if (skipped > 0) {
    const std::int64_t offset = rng_.between(1, skipped) * tick_;
    place(joining, static_cast<int>(rng_.below(venues_.size())), up ? inside - offset : inside + offset,
          lot * rng_.between(1, 8));
  }
  center_ = center;
}

void DepthBook::add_wall(Side side, double t) {
  // Fifteen to forty times the mean size of a visible level of the side (walls aside), in lots.
  auto& side_quotes = quotes(side);
  sort(side);
  std::int64_t total = 0;
  std::int64_t levels = 0;
  for (std::size_t i = 0; i < side_quotes.size() && i < static_cast<std::size_t>(rows_); ++i) {
    total += side_quotes[i].wall ? 0 : side_quotes[i].size;
    levels += i == 0 || side_quotes[i].price != side_quotes[i - 1].price ? 1 : 0;
  }
  const std::int64_t level = levels > 0 ? total / levels : usual_size;
  const std::int64_t size = std::max<std::int64_t>(1, level * rng_.between(15, 40) / lot) * lot;
  const std::int64_t offset = rng_.between(2, 6) * tick_;
  const std::int64_t inside = inside_price(side, center_);
  const std::int64_t price = side == Side::Bid ? inside - offset : inside + offset;
  const auto venue = static_cast<int>(rng_.below(venues_.size()));
  const double pull_at =
      t + std::min(wall_longest_seconds, wall_shortest_seconds + rng_.exponential(wall_mean_life_seconds));
  if (price < 1) {
    return;
  }
  const auto same = std::find_if(side_quotes.begin(), side_quotes.end(),
                                 [&](const Quote& q) { return q.venue == venue && q.price == price; });
  if (same != side_quotes.end()) {
    same->size += size;
    same->wall = true;
    same->pull_at = pull_at;
  } else {
    side_quotes.push_back({venue, price, size, ++arrivals_, true, pull_at});
  }
}

void DepthBook::tend_walls(double elapsed) {
  for (const Side side : {Side::Bid, Side::Ask}) {
    auto& side_quotes = quotes(side);
    const std::int64_t inside = inside_price(side, center_);
    // A loop rather than erase_if: the order of the random draws must not depend on the library.
    for (std::size_t i = side_quotes.size(); i-- > 0;) {
      const Quote& q = side_quotes[i];
      const bool reached = q.wall && std::llabs(q.price - inside) <= tick_;
      if (q.wall && (now_ >= q.pull_at || (reached && rng_.chance(-std::expm1(-elapsed / wall_flight_seconds))))) {
        side_quotes.erase(side_quotes.begin() + static_cast<std::ptrdiff_t>(i));
      }
    }
    double& next = next_wall_[side == Side::Bid ? 0 : 1];
    if (now_ >= next) {
      if (std::count_if(side_quotes.begin(), side_quotes.end(), [](const Quote& q) { return q.wall; }) <
          walls_per_side) {
        add_wall(side, now_);
      }
      next = now_ + rng_.exponential(wall_gap_seconds);
    }
  }
}

void DepthBook::jitter() {
  const Side side = rng_.chance(0.5) ? Side::Bid : Side::Ask;
  auto& side_quotes = quotes(side);
  sort(side);
  const double u = rng_.unit();
  if (u < 0.50 && !side_quotes.empty()) {
    // A venue changes its size; quotes near the inside change most often. Large quotes shrink more
    // often than they grow, so sizes do not drift up however many changes a fast feed makes; a wall
    // is only topped up or trimmed.
    auto& q =
        side_quotes[std::min<std::size_t>(static_cast<std::size_t>(rng_.geometric(0.25, 40)), side_quotes.size() - 1)];
    const std::int64_t delta = lot * rng_.between(1, 5);
    const double grow = q.wall ? 0.5 : static_cast<double>(usual_size) / static_cast<double>(usual_size + q.size);
    q.size = rng_.chance(grow) ? q.size + delta : std::max(lot, q.size - delta);
  } else if (u < 0.65) {
    add_quote(side, center_);
  } else if (u < 0.85 && side_quotes.size() > static_cast<std::size_t>(rows_ * 3 / 4 + 1)) {
    // A venue cancels a quote; walls leave on their own schedule.
    const auto index = static_cast<std::ptrdiff_t>(rng_.below(side_quotes.size()));
    if (!side_quotes[static_cast<std::size_t>(index)].wall) {
      side_quotes.erase(side_quotes.begin() + index);
    }
  } else if (!side_quotes.empty()) {
    // A venue moves a quote one tick, never across the anchor and never onto its own other quote.
    auto& q = side_quotes[rng_.below(side_quotes.size())];
    const std::int64_t moved = q.price + (rng_.chance(0.5) ? tick_ : -tick_);
    const bool crosses = side == Side::Bid ? moved > center_ : moved < center_ + 1;
    const bool taken = std::any_of(side_quotes.begin(), side_quotes.end(),
                                   [&](const Quote& other) { return other.venue == q.venue && other.price == moved; });
    if (!q.wall && !crosses && !taken && moved >= 1) {
      q.price = moved;
      q.arrival = ++arrivals_;
    }
  }
}

void DepthBook::flicker() {
  if (!rng_.chance(flicker_share)) {
    return;
  }
  const Side side = rng_.chance(0.5) ? Side::Bid : Side::Ask;
  auto& side_quotes = quotes(side);
  const auto shown = std::find_if(side_quotes.begin(), side_quotes.end(), [](const Quote& q) { return q.flicker; });
  if (shown != side_quotes.end()) {
    side_quotes.erase(shown);
    return;
  }
  sort(side);
  const std::int64_t best = side_quotes.empty() ? inside_price(side, center_) : side_quotes.front().price;
  side_quotes.push_back({0, best, lot * rng_.between(5, 15), ++arrivals_, false, 0.0, true});
}

void DepthBook::keep_depth(std::int64_t center) {
  const auto low = static_cast<std::size_t>(rows_ * 3 / 4 + 1);
  const auto high = static_cast<std::size_t>(rows_ * 3 / 2 + 2);
  for (const Side side : {Side::Bid, Side::Ask}) {
    auto& side_quotes = quotes(side);
    for (int guard = 0; side_quotes.size() < low && guard < 64; ++guard) {
      add_quote(side, center);
    }
    if (side_quotes.size() > high) {
      // The deepest ordinary quotes go; a wall stays until it is pulled.
      sort(side);
      for (std::size_t i = side_quotes.size(); i-- > 0 && side_quotes.size() > high;) {
        if (!side_quotes[i].wall) {
          side_quotes.erase(side_quotes.begin() + static_cast<std::ptrdiff_t>(i));
        }
      }
    }
  }
}

void DepthBook::sort(Side side) {
  auto& side_quotes = quotes(side);
  if (side == Side::Bid) {
    std::sort(side_quotes.begin(), side_quotes.end(), [](const Quote& a, const Quote& b) {
      return a.price != b.price ? a.price > b.price : a.arrival < b.arrival;
    });
  } else {
    std::sort(side_quotes.begin(), side_quotes.end(), [](const Quote& a, const Quote& b) {
      return a.price != b.price ? a.price < b.price : a.arrival < b.arrival;
    });
  }
}

void DepthBook::narrow_spread(double elapsed) {
  for (const Side side : {Side::Bid, Side::Ask}) {
    const auto& side_quotes = quotes(side);
    const std::int64_t inside = inside_price(side, center_);
    const bool at_inside =
        std::any_of(side_quotes.begin(), side_quotes.end(), [&](const Quote& q) { return q.price == inside; });
    if (!at_inside && rng_.chance(-std::expm1(-elapsed / refill_seconds))) {
      place(side, static_cast<int>(rng_.below(venues_.size())), inside, lot * rng_.between(1, 8));
    }
  }
}

std::vector<Print> DepthBook::evolve(std::int64_t center, double t, std::vector<DepthUpdate>& out) {
  const double elapsed = std::max(0.0, t - now_);
  now_ = std::max(now_, t);
  std::vector<Print> prints;
  follow_center(center, prints);
  tend_walls(elapsed);
  narrow_spread(elapsed);
  jitter();
  flicker();
  keep_depth(center_);
  sort(Side::Bid);
  sort(Side::Ask);
  publish(out);
  return prints;
}

void DepthBook::take(Side side, std::int64_t size, std::int64_t limit, std::vector<Print>& prints) {
  // Fills against the side's quotes in price and time priority, up to the limit price.
  auto& side_quotes = quotes(side);
  for (std::size_t i = 0; i < side_quotes.size() && size > 0; ++i) {
    Quote& q = side_quotes[i];
    if (side == Side::Ask ? q.price > limit : q.price < limit) {
      break;
    }
    // The last quote of a side is never taken whole, so a subscriber's book always keeps a row.
    const std::int64_t most = i + 1 == side_quotes.size() ? q.size - 1 : q.size;
    const std::int64_t filled = std::min(size, most);
    if (filled <= 0) {
      break;
    }
    prints.push_back({q.price, filled, venues_[static_cast<std::size_t>(q.venue)]});
    q.size -= filled;
    size -= filled;
  }
  std::erase_if(side_quotes, [](const Quote& q) { return q.size == 0; });
}

std::vector<Print> DepthBook::trade(bool buy, std::vector<DepthUpdate>& out) {
  const Side side = buy ? Side::Ask : Side::Bid;
  auto& side_quotes = quotes(side);
  sort(side);
  std::vector<Print> prints;
  if (side_quotes.empty()) {
    return prints;
  }
  // Most orders fill against the first quote only and leave at least a lot of it, so that a print
  // costs one row message and a slow feed keeps up with the trade rate.
  const std::int64_t first = side_quotes.front().size;
  std::int64_t size = std::min(lot * rng_.between(1, 5), std::max<std::int64_t>(1, first - lot));
  std::int64_t limit = side_quotes.front().price;
  if (rng_.chance(reserve_share)) {
    // A reserve order at the inside: it prints more than the whole level shows and shows the same again.
    const Quote& q = side_quotes.front();
    std::int64_t shown = 0;
    for (const Quote& at : side_quotes) shown += at.price == q.price ? at.size : 0;
    prints.push_back({q.price, shown * rng_.between(2, 4), venues_[static_cast<std::size_t>(q.venue)]});
    return prints;
  }
  if (rng_.chance(0.2)) {
    size = std::min(rng_.between(1, 99), first);  // odd lot
  } else if (rng_.chance(0.1)) {
    size = first;  // takes the first quote
  }
  if (rng_.chance(sweep_share)) {
    // A sweep: takes out the next two to four levels and part of the one after, or stops part way
    // into a wall.
    const auto through = static_cast<int>(rng_.between(2, 4));
    size = 0;
    int levels = 0;
    for (std::size_t i = 0; i < side_quotes.size();) {
      std::int64_t level_size = 0;
      bool wall = false;
      limit = side_quotes[i].price;
      for (; i < side_quotes.size() && side_quotes[i].price == limit; ++i) {
        level_size += side_quotes[i].size;
        wall = wall || side_quotes[i].wall;
      }
      if (++levels > through || wall) {
        size += rng_.between(0, level_size / 2);
        break;
      }
      size += level_size;
    }
  }
  take(side, size, limit, prints);
  publish(side, out);
  return prints;
}

std::vector<DepthBook::Row> DepthBook::visible(Side side) const {
  const auto& side_quotes = side == Side::Bid ? bids_ : asks_;
  std::vector<Row> rows;
  const std::size_t count = std::min(side_quotes.size(), static_cast<std::size_t>(rows_));
  rows.reserve(count);
  for (std::size_t i = 0; i < count; ++i) {
    rows.push_back({side_quotes[i].venue, side_quotes[i].price, side_quotes[i].size});
  }
  return rows;
}

void DepthBook::publish(std::vector<DepthUpdate>& out) {
  // While one side's rows are rewritten a receiver holds a mix of its old and new rows. Sending first
  // the side whose best price falls back keeps every mix uncrossed: the bids can go first when their
  // new best stays below the asks' old best, and otherwise the asks' new best is above the bids' old.
  const bool bids_first = bids_.empty() || sent_asks_.empty() || bids_.front().price < sent_asks_.front().price;
  publish(bids_first ? Side::Bid : Side::Ask, out);
  publish(bids_first ? Side::Ask : Side::Bid, out);
}

void DepthBook::publish(Side side, std::vector<DepthUpdate>& out) {
  auto& sent = side == Side::Bid ? sent_bids_ : sent_asks_;
  std::vector<Row> now = visible(side);
  const std::size_t common = std::min(sent.size(), now.size());
  for (std::size_t i = 0; i < common; ++i) {
    if (sent[i] != now[i]) {
      out.push_back(message(side, static_cast<int>(i), now[i], DepthOperation::Update));
    }
  }
  for (std::size_t i = sent.size(); i < now.size(); ++i) {
    out.push_back(message(side, static_cast<int>(i), now[i], DepthOperation::Insert));
  }
  for (std::size_t i = sent.size(); i-- > now.size();) {
    out.push_back(message(side, static_cast<int>(i), sent[i], DepthOperation::Delete));
  }
  sent = std::move(now);
}

DepthUpdate DepthBook::message(Side side, int position, const Row& row, DepthOperation op) const {
  return DepthUpdate{venues_[static_cast<std::size_t>(row.venue)], dollars(row.price), row.size, position, side, op};
}

std::vector<BookEntry> DepthBook::rows(Side side) const {
  std::vector<BookEntry> entries;
  for (const Row& row : side == Side::Bid ? sent_bids_ : sent_asks_) {
    entries.push_back({venues_[static_cast<std::size_t>(row.venue)], dollars(row.price), row.size});
  }
  return entries;
}

}  // namespace quillmark::relay_sim
