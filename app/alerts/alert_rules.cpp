/*
 * Decides when alerts fire, from the prints, quotes, bands, feed states and times passed in. Each
 * on_ method first moves the clock on with advance and runs run_time_rules, then handles its own
 * event and returns the firings in order. The rules all end in fire, which disables "once" alerts
 * and holds firings back during the cooldown. Arming flags, held firings and the last prices seen
 * are kept between calls without a lock, so calls must not overlap; AlertMonitor makes them under
 * its own.
 */
#include "app/alerts/alert_rules.hpp"

#include <algorithm>
#include <utility>

#include <fmt/format.h>

#include "src/book.hpp"
#include "src/price_grouping.hpp"

namespace quillmark::app {
namespace {

/// The magnitude of `value`, without overflow at the most negative one.
std::uint64_t magnitude_of(std::int64_t value) {
  // Adding 1 before negating keeps the most negative value in range: -5 becomes -4, then 4, then
  // 5.
  return value < 0 ? static_cast<std::uint64_t>(-(value + 1)) + 1 : static_cast<std::uint64_t>(value);
}

/// How far a price must move away from `level` (units) before an alert on it re-arms: 0.10 % of it, rounded
/// up, at least two ticks.
std::int64_t hysteresis_of(std::int64_t level) {
  const std::uint64_t magnitude = magnitude_of(level);
  // Division rounded up: a level of 12.34 is 123,400 units, which gives 123 and a remainder, so
  // 124.
  const auto tenth_of_percent = static_cast<std::int64_t>(magnitude / 1000 + (magnitude % 1000 != 0 ? 1 : 0));
  return std::max(tenth_of_percent, 2 * tick_units(level));
}

/// 25000 → "25,000".
std::string size_text(std::int64_t size) {
  const std::string digits = std::to_string(magnitude_of(size));
  std::string out = size < 0 ? "-" : "";
  for (std::size_t i = 0; i < digits.size(); ++i) {
    // A comma goes in wherever the digits left are a multiple of three: in 25000 that is at index
    // 2, with three to go.
    if (i != 0 && (digits.size() - i) % 3 == 0) out += ',';
    out += digits[i];
  }
  return out;
}

/// A distance in percent as texts show it: one decimal, two when it is below 0.1.
std::string percent_text(double percent) {
  return percent < 0.1 ? fmt::format("{:.2f}", percent) : fmt::format("{:.1f}", percent);
}

std::string feed_state_text(FeedState state) {
  return state == FeedState::invalid_url ? std::string("invalid URL") : std::string(to_string(state));
}

}  // namespace

std::string alert_price_text(std::int64_t units) {
  const bool negative = units < 0;
  const std::uint64_t magnitude = magnitude_of(units);
  const std::uint64_t per_dollar = static_cast<std::uint64_t>(units_per_dollar);
  // Padding to four digits keeps leading zeros: 120,500 units leave 500, which becomes "0500" and
  // is trimmed to "05", giving 12.05. At least two decimals stay, so whole dollars end in ".00".
  std::string fraction = fmt::format("{:04}", magnitude % per_dollar);
  while (fraction.size() > 2 && fraction.back() == '0') fraction.pop_back();
  return fmt::format("{}{}.{}", negative ? "-" : "", magnitude / per_dollar, fraction);
}

AlertEngine::Watch AlertEngine::watch_of(const Alert& alert) {
  Watch watch;
  watch.alert = alert;
  if (alert.kind == AlertKind::price) {
    watch.level = grouping_key(alert.price);
    watch.hysteresis = hysteresis_of(watch.level);
  }
  return watch;
}

// The print and feed clocks both start now, so a feed that does not come live at all is still
// reported once its time has passed.
AlertEngine::AlertEngine(std::string symbol, std::vector<Alert> alerts, std::int64_t now_ms)
    : symbol_(std::move(symbol)), now_(now_ms), last_print_ms_(now_ms), not_live_since_(now_ms) {
  set_alerts(std::move(alerts));
}

void AlertEngine::set_alerts(std::vector<Alert> alerts) {
  std::vector<Watch> next;
  next.reserve(alerts.size());
  for (auto& alert : alerts) {
    // An unchanged alert keeps its watch, with its arming, cooldown and held firing; a changed one
    // starts afresh. The comparison includes `enabled`, so a "once" alert that has fired keeps its
    // watch only if the new list shows it disabled too.
    const auto same =
        std::find_if(watches_.begin(), watches_.end(), [&](const Watch& watch) { return watch.alert == alert; });
    next.push_back(same != watches_.end() ? std::move(*same) : watch_of(alert));
  }
  watches_ = std::move(next);
}

std::vector<Alert> AlertEngine::alerts() const {
  std::vector<Alert> out;
  out.reserve(watches_.size());
  for (const auto& watch : watches_) out.push_back(watch.alert);
  return out;
}

std::int64_t AlertEngine::advance(std::int64_t now_ms) {
  // Time does not run backwards here: an event stamped earlier than the last one counts as
  // happening at the later time.
  now_ = std::max(now_, now_ms);
  return now_;
}

void AlertEngine::fire(Watch& watch, std::string text, std::int64_t now, std::vector<AlertFiring>& out) {
  AlertFiring firing{watch.alert.id, watch.alert.kind, std::move(text), now, 0, false};
  if (watch.alert.repeat == AlertRepeat::once) {
    // Done even when the firing is then held back, so a "once" alert cannot fire again while it
    // waits.
    watch.alert.enabled = false;
    firing.disabled = true;
  }
  if (now < watch.quiet_until) {
    ++watch.held;
    // Only the newest held firing is kept; the earlier ones survive just in the count.
    watch.latest_held = std::move(firing);
    return;
  }
  watch.quiet_until = now + alert_cooldown_ms;
  out.push_back(std::move(firing));
}

void AlertEngine::run_time_rules(std::int64_t now, std::vector<AlertFiring>& out) {
  for (auto& watch : watches_) {
    // The cooldown is over: the newest held firing goes out, counting the others.
    if (watch.held != 0 && now >= watch.quiet_until) {
      // `enabled` is not asked here, because a held "once" firing belongs to an alert that fire
      // has already disabled.
      AlertFiring firing = std::move(watch.latest_held);
      // Three firings held during the cooldown give held = 3, so the newest goes out with "(2
      // more)". Sending it starts another cooldown.
      firing.repeats = watch.held - 1;
      if (firing.repeats != 0) firing.text += fmt::format(" ({} more)", firing.repeats);
      watch.held = 0;
      watch.quiet_until = now + alert_cooldown_ms;
      out.push_back(std::move(firing));
    }
    // The feed has been down for too long.
    if (watch.alert.enabled && watch.alert.kind == AlertKind::feed && !feed_live_ && !watch.feed_down &&
        now - not_live_since_ > watch.alert.after_seconds * 1000) {
      // Marks this outage as reported, so it fires once, and lets on_feed announce the return. The
      // wait must be exceeded: with 15 seconds, exactly 15,000 ms is not enough.
      watch.feed_down = true;
      fire(watch,
           fmt::format("{} feed not live for {} s ({})", symbol_, (now - not_live_since_) / 1000,
                       feed_state_text(feed_state_)),
           now, out);
    }
  }
}

void AlertEngine::observe_price(Source source, std::optional<std::int64_t> before, std::int64_t price, std::int64_t now,
                                std::vector<AlertFiring>& out) {
  const char* who = source == Source::bid ? " bid" : source == Source::ask ? " ask" : "";
  for (auto& watch : watches_) {
    if (!watch.alert.enabled || watch.alert.kind != AlertKind::price) continue;
    const PriceDirection direction = watch.alert.direction;
    // The bid only counts for crossing up, the ask only for crossing down.
    const bool watches_up = direction != PriceDirection::down && source != Source::ask;
    const bool watches_down = direction != PriceDirection::up && source != Source::bid;
    if (!watches_up && !watches_down) continue;
    const std::int64_t level = watch.level;

    // Re-arm once the price has moved away from the level by the hysteresis, on the side that matters.
    if (!watch.armed) {
      const bool below = price <= level - watch.hysteresis;
      const bool above = price >= level + watch.hysteresis;
      // An "either" alert may re-arm and fire on the same price. With level 123,400 and hysteresis
      // 124, a move from 123,350 to 123,600 is past 123,524, so it arms and then counts as
      // crossing up.
      watch.armed = direction == PriceDirection::up     ? below
                    : direction == PriceDirection::down ? above
                                                        : below || above;
    }
    // The first price of a source has nothing to be compared with, so it can re-arm a watch but
    // not cross.
    if (!watch.armed || !before) continue;

    // Reaching the level counts, leaving it does not: 123,300 to 123,400 crosses a level of
    // 123,400, while 123,400 to 123,500 does not.
    const bool crossed_up = watches_up && *before < level && price >= level;
    const bool crossed_down = watches_down && *before > level && price <= level;
    if (!crossed_up && !crossed_down) continue;
    watch.armed = false;
    fire(watch,
         fmt::format("{}{} crossed {} through {} at {}", symbol_, who, crossed_up ? "up" : "down",
                     alert_price_text(level), alert_price_text(price)),
         now, out);
  }
}

void AlertEngine::check_luld(std::int64_t now, std::vector<AlertFiring>& out) {
  // The band and a print are both needed, whichever arrives first.
  if (!band_ || !last_print_) return;
  const double price = static_cast<double>(*last_print_);
  const double up = static_cast<double>(band_->up);
  const double down = static_cast<double>(band_->down);
  for (auto& watch : watches_) {
    if (!watch.alert.enabled || watch.alert.kind != AlertKind::luld) continue;
    const double share = watch.alert.distance_percent / 100.0;
    // With limits of 110,000 and 90,000 units and a distance of 1 %, the zones begin at 108,900
    // and 90,900.
    const double up_zone = up - up * share;        // at or above: near the up limit
    const double down_zone = down + down * share;  // at or below: near the down limit
    // Each limit re-arms on its own once the print is away from it by the hysteresis.
    if (!watch.armed) watch.armed = price < up_zone - static_cast<double>(hysteresis_of(band_->up));
    if (!watch.armed_down) watch.armed_down = price > down_zone + static_cast<double>(hysteresis_of(band_->down));
    const bool near_up = watch.armed && price >= up_zone;
    const bool near_down = watch.armed_down && price <= down_zone;
    if (!near_up && !near_down) continue;

    // The nearer limit, in percent of that limit.
    const double from_up = (up - price) / up * 100.0;
    const double from_down = (price - down) / down * 100.0;
    // A narrow band with a wide distance can put a price in both zones. The nearer limit is
    // reported, the up limit on a tie, and only that one is disarmed below, so the other can still
    // fire at a later check.
    const bool upper = near_up && (!near_down || from_up <= from_down);
    const double percent = upper ? from_up : from_down;
    const std::string limit =
        fmt::format("the LULD {} limit {}", upper ? "up" : "down", alert_price_text(upper ? band_->up : band_->down));
    (upper ? watch.armed : watch.armed_down) = false;
    fire(watch,
         percent <= 0.0 ? fmt::format("{} reached {} at {}", symbol_, limit, alert_price_text(*last_print_))
                        : fmt::format("{} {} % from {} at {}", symbol_, percent_text(percent), limit,
                                      alert_price_text(*last_print_)),
         now, out);
  }
}

std::vector<AlertFiring> AlertEngine::on_print(const AlertPrint& print) {
  std::vector<AlertFiring> out;
  const std::int64_t now = advance(print.time_ms);
  run_time_rules(now, out);
  observe_price(Source::print, last_print_, print.price, now, out);
  // Replaced only after observe_price has compared the new price with the old one, and before
  // check_luld, which reads it.
  last_print_ = print.price;
  last_print_ms_ = now;
  check_luld(now, out);
  for (auto& watch : watches_) {
    if (!watch.alert.enabled || watch.alert.kind != AlertKind::large_print) continue;
    // A min_size of the alert's own replaces the tape's mark altogether. These alerts have no
    // arming, so only the cooldown thins out a run of large prints.
    const bool large = watch.alert.min_size ? print.size >= *watch.alert.min_size : print.large;
    if (!large) continue;
    fire(watch, fmt::format("{} large print {} at {}", symbol_, size_text(print.size), alert_price_text(print.price)),
         now, out);
  }
  return out;
}

std::vector<AlertFiring> AlertEngine::on_quote(std::optional<std::int64_t> bid, std::optional<std::int64_t> ask,
                                               std::int64_t now_ms) {
  std::vector<AlertFiring> out;
  const std::int64_t now = advance(now_ms);
  run_time_rules(now, out);
  // Quotes stand in for prints only after a while without one; they are followed all along, so the first beat
  // of the fallback compares with the beat before.
  const bool fallback = now - last_print_ms_ >= quote_fallback_ms;
  // An empty side leaves the last price in place, so the next quote is compared with the one
  // before the gap.
  if (bid) {
    if (fallback) observe_price(Source::bid, last_bid_, *bid, now, out);
    last_bid_ = bid;
  }
  if (ask) {
    if (fallback) observe_price(Source::ask, last_ask_, *ask, now, out);
    last_ask_ = ask;
  }
  return out;
}

std::vector<AlertFiring> AlertEngine::on_band(std::optional<AlertBand> band, std::int64_t now_ms) {
  std::vector<AlertFiring> out;
  const std::int64_t now = advance(now_ms);
  run_time_rules(now, out);
  // An unchanged band needs no check, since on_print already tests each new price against it.
  if (band == band_) return out;
  band_ = band;
  check_luld(now, out);
  return out;
}

std::vector<AlertFiring> AlertEngine::on_feed(FeedState state, std::int64_t now_ms) {
  std::vector<AlertFiring> out;
  const std::int64_t now = advance(now_ms);
  // What the time before this report amounted to, then the report.
  run_time_rules(now, out);
  const bool live = state == FeedState::live;
  feed_state_ = state;
  // Moving between two states that are not live changes only the text shown later; the outage
  // keeps its starting time.
  if (live == feed_live_) return out;
  feed_live_ = live;
  if (!live) {
    not_live_since_ = now;
    return out;
  }
  for (auto& watch : watches_) {
    if (!watch.feed_down) continue;
    // Cleared for disabled alerts too, so the next outage starts clean. A "once" alert that
    // reported the outage is disabled by then and does not announce the return.
    watch.feed_down = false;
    if (watch.alert.enabled) fire(watch, fmt::format("{} feed live again", symbol_), now, out);
  }
  return out;
}

std::vector<AlertFiring> AlertEngine::on_tick(std::int64_t now_ms) {
  std::vector<AlertFiring> out;
  run_time_rules(advance(now_ms), out);
  return out;
}

}  // namespace quillmark::app
