#include "tools/relay-sim/market.hpp"

#include <algorithm>
#include <array>
#include <cmath>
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

constexpr std::array<std::string_view, 12> exchange_names{"ARCA", "NSDQ", "EDGX", "BATS", "BYX",  "IEX",
                                                          "MEMX", "AMEX", "NYSE", "EDGA", "PEARL", "LTSE"};

constexpr std::int64_t lot = 100;

}  // namespace

int Rng::geometric(double p, int cap) {
  int failures = 0;
  while (failures < cap && !chance(p)) {
    ++failures;
  }
  return failures;
}

double Rng::exponential(double mean) { return -mean * std::log1p(-unit()); }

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
  profile.initial_vwap_cents = profile.reference_cents + rng.between(-profile.reference_cents / 100, profile.reference_cents / 100);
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
      tick_(1 + profile.reference_cents / 4000) {
  // Stay within 40% of the opening band, so quotes and prints stay inside the band even after the
  // reference price has followed the walk.
  const BandCents band = luld_band(reference_, profile.tier1);
  floor_ = std::max<std::int64_t>(1, reference_ - (reference_ - band.limit_down) * 4 / 10);
  ceiling_ = reference_ + (band.limit_up - reference_) * 4 / 10;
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
  // A move about every two seconds, leaning back toward the reference the further it strays.
  constexpr double move_probability = 0.12;
  const double lean = std::clamp(static_cast<double>(reference_ - center_) / (static_cast<double>(reference_) * 0.03), -1.0, 1.0);
  const double up = move_probability * (0.5 + 0.4 * lean);
  const double down = move_probability * (0.5 - 0.4 * lean);
  const double u = rng_.unit();
  if (u < up) {
    center_ += tick_;
  } else if (u < up + down) {
    center_ -= tick_;
  }
  center_ = std::clamp(center_, floor_, ceiling_);
}

DepthBook::DepthBook(std::vector<std::string> venues, int rows, std::int64_t center, std::int64_t tick, Rng rng)
    : venues_(std::move(venues)), rows_(rows), tick_(tick), center_(center), rng_(rng) {
  keep_depth(center);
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

void DepthBook::add_quote(Side side, std::int64_t center) {
  auto& side_quotes = quotes(side);
  const auto venue_count = static_cast<int>(venues_.size());
  const int per_venue = (rows_ * 3 / 2 + venue_count - 1) / venue_count + 1;
  for (int attempt = 0; attempt < 16; ++attempt) {
    const auto venue = static_cast<int>(rng_.below(venues_.size()));
    const auto quoted = std::count_if(side_quotes.begin(), side_quotes.end(), [&](const Quote& q) { return q.venue == venue; });
    if (quoted >= per_venue) {
      continue;
    }
    // Most quotes sit within a few ticks of the inside; deeper ones are larger.
    const int depth = rng_.geometric(0.35, 12);
    const std::int64_t offset = depth * tick_;
    const std::int64_t price = side == Side::Bid ? inside_price(side, center) - offset : inside_price(side, center) + offset;
    if (price < 1) {
      continue;
    }
    std::int64_t size = lot * rng_.between(1, 10) + lot * depth * rng_.between(0, 2);
    if (rng_.chance(0.15)) {
      size *= rng_.between(2, 5);
    }
    const auto same = std::find_if(side_quotes.begin(), side_quotes.end(),
                                   [&](const Quote& q) { return q.venue == venue && q.price == price; });
    if (same != side_quotes.end()) {
      same->size += size;
    } else {
      side_quotes.push_back({venue, price, size, ++arrivals_});
    }
    return;
  }
}

void DepthBook::follow_center(std::int64_t center) {
  if (center == center_) {
    return;
  }
  // Quotes the new anchor would cross move to the new inside and lose their time priority.
  for (auto& q : bids_) {
    if (q.price > center) {
      q.price = center;
      q.arrival = ++arrivals_;
    }
  }
  for (auto& q : asks_) {
    if (q.price < center + 1) {
      q.price = center + 1;
      q.arrival = ++arrivals_;
    }
  }
  // A venue joins the new inside on the side the price moved toward.
  const int joins = 1 + static_cast<int>(rng_.below(2));
  for (int i = 0; i < joins; ++i) {
    const Side side = center > center_ ? Side::Bid : Side::Ask;
    const auto venue = static_cast<int>(rng_.below(venues_.size()));
    quotes(side).push_back({venue, inside_price(side, center), lot * rng_.between(1, 8), ++arrivals_});
  }
  center_ = center;
  // One venue, one quote per price: fold quotes that landed on the same price.
  for (auto* side_quotes : {&bids_, &asks_}) {
    for (std::size_t i = 0; i < side_quotes->size(); ++i) {
      for (std::size_t j = side_quotes->size(); j-- > i + 1;) {
        if ((*side_quotes)[j].venue == (*side_quotes)[i].venue && (*side_quotes)[j].price == (*side_quotes)[i].price) {
          (*side_quotes)[i].size += (*side_quotes)[j].size;
          side_quotes->erase(side_quotes->begin() + static_cast<std::ptrdiff_t>(j));
        }
      }
    }
  }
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
      sort(side);
      side_quotes.resize(high);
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

void DepthBook::evolve(std::int64_t center, std::vector<DepthUpdate>& out) {
  follow_center(center);
  const Side side = rng_.chance(0.5) ? Side::Bid : Side::Ask;
  auto& side_quotes = quotes(side);
  sort(side);
  const double u = rng_.unit();
  if (u < 0.50 && !side_quotes.empty()) {
    // A venue changes its size; quotes near the inside change most often.
    auto& q = side_quotes[std::min<std::size_t>(static_cast<std::size_t>(rng_.geometric(0.25, 40)), side_quotes.size() - 1)];
    const std::int64_t delta = lot * rng_.between(1, 5);
    q.size = rng_.chance(0.5) ? q.size + delta : std::max(lot, q.size - delta);
  } else if (u < 0.70) {
    add_quote(side, center_);
  } else if (u < 0.85 && side_quotes.size() > static_cast<std::size_t>(rows_ * 3 / 4 + 1)) {
    side_quotes.erase(side_quotes.begin() + static_cast<std::ptrdiff_t>(rng_.below(side_quotes.size())));
  } else if (!side_quotes.empty()) {
    // A venue moves a quote one tick, never across the anchor and never onto its own other quote.
    auto& q = side_quotes[rng_.below(side_quotes.size())];
    const std::int64_t moved = q.price + (rng_.chance(0.5) ? tick_ : -tick_);
    const bool crosses = side == Side::Bid ? moved > center_ : moved < center_ + 1;
    const bool taken = std::any_of(side_quotes.begin(), side_quotes.end(),
                                   [&](const Quote& other) { return other.venue == q.venue && other.price == moved; });
    if (!crosses && !taken && moved >= 1) {
      q.price = moved;
      q.arrival = ++arrivals_;
    }
  }
  keep_depth(center_);
  sort(Side::Bid);
  sort(Side::Ask);
  publish(Side::Bid, out);
  publish(Side::Ask, out);
}

Print DepthBook::trade(bool buy, std::vector<DepthUpdate>& out) {
  const Side side = buy ? Side::Ask : Side::Bid;
  auto& side_quotes = quotes(side);
  sort(side);
  if (side_quotes.empty()) {
    return {};
  }
  Quote& inside = side_quotes.front();
  std::int64_t size = lot * rng_.between(1, 5);
  if (rng_.chance(0.2)) {
    size = rng_.between(1, 99);  // odd lot
  } else if (rng_.chance(0.1)) {
    size = inside.size;  // takes the whole quote
  }
  size = std::min(size, inside.size);
  Print print{inside.price, size, venues_[static_cast<std::size_t>(inside.venue)]};
  inside.size -= size;
  if (inside.size == 0) {
    side_quotes.erase(side_quotes.begin());
  }
  keep_depth(center_);
  sort(side);
  publish(side, out);
  return print;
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
