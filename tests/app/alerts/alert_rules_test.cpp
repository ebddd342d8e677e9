// The alert rules, stepped by hand: sequences of prints, quotes, bands, feed reports and ticks, and the firings
// they cause. No sockets, no clock.

#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "app/alerts/alert_rules.hpp"
#include "src/book.hpp"

namespace quillmark::app {
namespace {

// One step of a sequence.
using Step = std::function<std::vector<AlertFiring>(AlertEngine&)>;

// A step only records the call: nothing reaches an engine until the case loop invokes it. The
// large flag is passed apart from the size, so a case can make the two disagree, such as 5,000
// shares marked large and 10,000 shares not marked.
Step print(std::int64_t time, double price, std::int64_t size = 100, bool large = false) {
  // The capture is by value because the step is stored in a table and called after this function
  // has returned; a reference to a parameter would dangle by then.
  return [=](AlertEngine& engine) { return engine.on_print({grouping_key(price), size, large, time}); };
}
// Quotes stand in for prints only after 5 s without one, with the bid tested for up alerts and the
// ask for down alerts. With the last print at 0, a bid going from 12.30 to 12.36 at 7000 fires the
// 12.34 up alert, while the same crossing at 2000 does not.
Step quote(std::int64_t time, std::optional<double> bid, std::optional<double> ask) {
  // A missing side must stay nullopt rather than become a price of 0, which the engine could take
  // for a real quote far below every level.
  const auto units = [](std::optional<double> price) {
    return price ? std::optional(grouping_key(*price)) : std::nullopt;
  };
  return [=](AlertEngine& engine) { return engine.on_quote(units(bid), units(ask), time); };
}
// The upper limit comes first, as in AlertBand. A band can itself cause a firing against the last
// print: with 12.84 printed, a limit lowered to 12.90 puts that print within 1 %.
Step band(std::int64_t time, double up, double down) {
  return [=](AlertEngine& engine) { return engine.on_band(AlertBand{grouping_key(up), grouping_key(down)}, time); };
}
// A report marks a change of state and the state holds until the next one, so the length of an
// outage comes from the times of the later steps.
Step feed(std::int64_t time, FeedState state) {
  return [=](AlertEngine& engine) { return engine.on_feed(state, time); };
}
// Moves time on without market data. This is how an outage outlasts its limit and how a firing
// held back by the cooldown is released when no print follows.
Step tick(std::int64_t time) {
  return [=](AlertEngine& engine) { return engine.on_tick(time); };
}

// Prints every millisecond from `start` for `count` prints, cycling through `prices`.
std::vector<Step> flood(std::int64_t start, int count, std::vector<double> prices) {
  // The last print is at start + count - 1: 5000 prints from 1 end at 5000, so a step placed after
  // them needs a later time. The prices must not be empty, since the index is taken modulo their
  // number.
  std::vector<Step> steps;
  for (int i = 0; i < count; ++i) {
    steps.push_back(print(start + i, prices[static_cast<std::size_t>(i) % prices.size()]));
  }
  return steps;
}

// Joins the lists without sorting them, so the caller keeps the times ascending across the join.
// The first list is taken by value and serves as the result; the second is copied.
std::vector<Step> then(std::vector<Step> first, const std::vector<Step>& second) {
  first.insert(first.end(), second.begin(), second.end());
  return first;
}

// After a firing the alert re-arms once the price is at least the hysteresis away from the level:
// 0.10 % of it, but no less than 2 ticks. For 12.34, 0.10 % is about 1.2 cents, so 2 cents apply
// and 12.32 re-arms; for 500.00 it is 50 cents, so 500.49 does not re-arm and 500.50 does.
Alert price_alert(std::uint64_t id, double level, PriceDirection direction, AlertRepeat repeat = AlertRepeat::every) {
  Alert alert;
  alert.id = id;
  alert.kind = AlertKind::price;
  alert.price = level;
  alert.direction = direction;
  alert.repeat = repeat;
  return alert;
}
// The distance is a percentage of the limit, not of the print: 1 % of 13.00 is 0.13, so prints
// from 12.87 up are near the upper limit. Likewise 12.50 is 0.50 / 13.00, or 3.8 %, away.
Alert luld_alert(std::uint64_t id, double distance_percent) {
  Alert alert;
  alert.id = id;
  alert.kind = AlertKind::luld;
  alert.distance_percent = distance_percent;
  return alert;
}
// Without a minimum the print's large flag decides alone. With one the flag is ignored and the
// minimum itself counts, so 10,000 shares fire a minimum of 10,000.
Alert large_alert(std::uint64_t id, std::optional<std::int64_t> min_size) {
  Alert alert;
  alert.id = id;
  alert.kind = AlertKind::large_print;
  alert.min_size = min_size;
  return alert;
}
// The limit is in seconds while step times are in milliseconds, and the outage must exceed it:
// stale since 20000 with a limit of 15, a tick at 35000 is silent and one at 35100 fires.
Alert feed_alert(std::uint64_t id, std::int64_t after_seconds) {
  Alert alert;
  alert.id = id;
  alert.kind = AlertKind::feed;
  alert.after_seconds = after_seconds;
  return alert;
}

// The time is that of the event, not of its release. After a firing at 1000 the 10 s cooldown
// holds back crossings at 2000, 3000 and 4000; what comes out at 11000 carries the last one's
// time, 4000, and 2 repeats for the others.
AlertFiring firing(std::uint64_t id, AlertKind kind, std::string text, std::int64_t time, std::uint64_t repeats = 0,
                   bool disabled = false) {
  return AlertFiring{id, kind, std::move(text), time, repeats, disabled};
}

// Flattens all six fields into one text, so a difference in any of them fails the comparison and
// the failure message stays readable.
std::string describe(const AlertFiring& f) {
  return std::to_string(f.id) + " " + std::string(to_string(f.kind)) + " \"" + f.text +
         "\" t=" + std::to_string(f.time_ms) + " repeats=" + std::to_string(f.repeats) +
         (f.disabled ? " disabled" : "");
}

// The expected list is complete and in order: a firing too many fails a case just as a missing one
// does, which is what the cases about silence rest on.
struct Case {
  const char* name;
  std::vector<Alert> alerts;
  std::vector<Step> steps;
  std::vector<AlertFiring> expected;
};

using K = AlertKind;
using D = PriceDirection;

TEST(AlertRules, EventSequencesAndTheirFirings) {
  const std::vector<Case> cases{
      {"a print that jumps across the level fires, at its own price",
       {price_alert(1, 12.34, D::up)},
       {print(0, 12.30), print(1000, 12.50), print(2000, 12.60)},
       {firing(1, K::price, "ABAT crossed up through 12.34 at 12.50", 1000)}},
      {"a print at the level fires; the first print has nothing to cross from",
       {price_alert(1, 12.34, D::down)},
       {print(0, 12.34), print(1000, 12.40), print(2000, 12.34)},
       {firing(1, K::price, "ABAT crossed down through 12.34 at 12.34", 2000)}},
      {"up and down alerts ignore the other way",
       {price_alert(1, 12.34, D::up), price_alert(2, 12.34, D::down)},
       {print(0, 12.40), print(1000, 12.30), print(2000, 12.40)},
       {firing(2, K::price, "ABAT crossed down through 12.34 at 12.30", 1000),
        firing(1, K::price, "ABAT crossed up through 12.34 at 12.40", 2000)}},
      {"a wobble around the level at 1,000 prints a second, within the hysteresis: one firing",
       {price_alert(1, 12.34, D::either)},
       then(then({print(0, 12.33)}, flood(1, 5000, {12.34, 12.35, 12.34, 12.33, 12.35, 12.33})), {tick(20000)}),
       {firing(1, K::price, "ABAT crossed up through 12.34 at 12.34", 1)}},
      {"re-armed once the price has been 2 ticks away (the hysteresis of 12.34), not 1",
       {price_alert(1, 12.34, D::up)},
       {print(0, 12.30), print(1000, 12.34), print(20000, 12.33), print(21000, 12.34), print(22000, 12.32),
        print(23000, 12.35)},
       {firing(1, K::price, "ABAT crossed up through 12.34 at 12.34", 1000),
        firing(1, K::price, "ABAT crossed up through 12.34 at 12.35", 23000)}},
      {"the hysteresis of a $500 level is 0.10 %: 50 cents",
       {price_alert(1, 500.00, D::either)},
       {print(0, 499.00), print(1000, 500.00), print(20000, 500.49), print(21000, 500.00), print(22000, 500.50),
        print(23000, 500.00)},
       {firing(1, K::price, "ABAT crossed up through 500.00 at 500.00", 1000),
        firing(1, K::price, "ABAT crossed down through 500.00 at 500.00", 23000)}},
      {"below $1 the tick is $0.0001: 2 of them re-arm a level of 0.10",
       {price_alert(1, 0.10, D::up)},
       {print(0, 0.0990), print(1000, 0.1001), print(20000, 0.0999), print(21000, 0.1000), print(22000, 0.0998),
        print(23000, 0.1002)},
       {firing(1, K::price, "ABAT crossed up through 0.10 at 0.1001", 1000),
        firing(1, K::price, "ABAT crossed up through 0.10 at 0.1002", 23000)}},
      {"the cooldown holds firings back and the next notification counts them",
       {price_alert(1, 12.34, D::either)},
       {print(0, 12.30), print(1000, 12.40), print(2000, 12.30), print(3000, 12.40), print(4000, 12.30), tick(10999),
        tick(11000), tick(15000), print(21000, 12.40), print(22000, 12.30), tick(31000)},
       {firing(1, K::price, "ABAT crossed up through 12.34 at 12.40", 1000),
        firing(1, K::price, "ABAT crossed down through 12.34 at 12.30 (2 more)", 4000, 2),
        firing(1, K::price, "ABAT crossed up through 12.34 at 12.40", 21000),
        firing(1, K::price, "ABAT crossed down through 12.34 at 12.30", 22000)}},
      {"\"once\" fires once and is disabled",
       {price_alert(1, 12.34, D::either, AlertRepeat::once)},
       {print(0, 12.30), print(1000, 12.40), print(30000, 12.30), print(60000, 12.40)},
       {firing(1, K::price, "ABAT crossed up through 12.34 at 12.40", 1000, 0, true)}},
      {"without a print for 5 s, the bid crossing up and the ask crossing down count",
       {price_alert(1, 12.34, D::up), price_alert(2, 12.20, D::down)},
       {print(0, 12.30), quote(1000, 12.30, 12.31), quote(2000, 12.35, 12.36),  // prints are recent: no firing
        quote(6000, 12.30, 12.31), quote(7000, 12.36, 12.37),                   // the bid crosses up
        quote(30000, 12.18, 12.19),                        // both cross down: only the ask counts for a down alert
        print(31000, 12.25), quote(32000, 12.10, 12.11)},  // a print again: quotes wait 5 s more
       {firing(1, K::price, "ABAT bid crossed up through 12.34 at 12.36", 7000),
        firing(2, K::price, "ABAT ask crossed down through 12.20 at 12.19", 30000)}},
      {"LULD: near a limit fires, far does not; each limit re-arms once the print moves away",
       {luld_alert(1, 1.0)},
       {print(0, 12.50), band(1000, 13.00, 11.00),  // 3.8 % away: far
        print(2000, 12.90), print(3000, 12.95),     // 0.8 %: fires once
        print(20000, 12.84),                        // away from 12.87 by more than 2 ticks: re-armed
        band(30000, 12.90, 10.90),                  // the band comes down to the print
        print(40000, 10.95)},                       // straight to the down limit
       {firing(1, K::luld, "ABAT 0.8 % from the LULD up limit 13.00 at 12.90", 2000),
        firing(1, K::luld, "ABAT 0.5 % from the LULD up limit 12.90 at 12.84", 30000),
        firing(1, K::luld, "ABAT 0.5 % from the LULD down limit 10.90 at 10.95", 40000)}},
      {"LULD: a print at the limit, and no band no firing",
       {luld_alert(1, 0.05)},
       {print(0, 13.00), band(1000, 13.00, 11.00)},
       {firing(1, K::luld, "ABAT reached the LULD up limit 13.00 at 13.00", 1000)}},
      {"large print by the tape's rule",
       {large_alert(1, std::nullopt)},
       {print(0, 12.34, 25000, true), print(1000, 12.34, 30000, false), print(20000, 12.35, 1200, true)},
       {firing(1, K::large_print, "ABAT large print 25,000 at 12.34", 0),
        firing(1, K::large_print, "ABAT large print 1,200 at 12.35", 20000)}},
      {"large print with min_size: the size decides, not the tape",
       {large_alert(1, 10000)},
       {print(0, 12.34, 5000, true), print(1000, 12.34, 10000, false), print(2000, 12.34, 1234567, false), tick(11000)},
       {firing(1, K::large_print, "ABAT large print 10,000 at 12.34", 1000),
        firing(1, K::large_print, "ABAT large print 1,234,567 at 12.34", 2000)}},
      {"a feed that flaps: short outages say nothing; a long one fires, and live again fires once more",
       {feed_alert(1, 15)},
       {feed(0, FeedState::live), feed(1000, FeedState::stale), feed(5000, FeedState::reconnecting),
        feed(10000, FeedState::live), feed(20000, FeedState::stale), tick(35000), tick(35100),
        feed(36000, FeedState::reconnecting), tick(50000), feed(52000, FeedState::live), tick(60000),
        feed(70000, FeedState::refused), tick(85001), feed(86000, FeedState::live), tick(95001)},
       {firing(1, K::feed, "ABAT feed not live for 15 s (stale)", 35100),
        firing(1, K::feed, "ABAT feed live again", 52000),
        firing(1, K::feed, "ABAT feed not live for 15 s (refused)", 85001),
        firing(1, K::feed, "ABAT feed live again", 86000)}},
      {"a feed that comes back within the cooldown: live again follows when it is over",
       {feed_alert(1, 1)},
       {feed(0, FeedState::live), feed(1000, FeedState::reconnecting), tick(2500), feed(3000, FeedState::live),
        tick(12499), tick(12500)},
       {firing(1, K::feed, "ABAT feed not live for 1 s (reconnecting)", 2500),
        firing(1, K::feed, "ABAT feed live again", 3000)}},
      {"a feed never live since the start fires too",
       {feed_alert(1, 15)},
       {tick(15000), tick(15001)},
       {firing(1, K::feed, "ABAT feed not live for 15 s (connecting)", 15001)}},
      {"disabled alerts stay quiet",
       {[] {
         // The lambda is called on the spot to change one field inside the initializer list. The
         // prints of this case do cross 12.34, so only the cleared flag keeps it quiet.
         auto alert = price_alert(1, 12.34, D::either);
         alert.enabled = false;
         return alert;
       }()},
       {print(0, 12.30), print(1000, 12.40)},
       {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case gets a fresh engine started at time 0, so no cooldown or last price carries over.
    // An outage of a feed that was never live is counted from that start, hence the firing at
    // 15001.
    AlertEngine engine("ABAT", c.alerts, 0);
    std::vector<std::string> got;
    for (const auto& step : c.steps) {
      // One step may return no firing, one or several; they are appended in the order the engine
      // gives them.
      for (const auto& f : step(engine)) got.push_back(describe(f));
    }
    std::vector<std::string> expected;
    for (const auto& f : c.expected) expected.push_back(describe(f));
    EXPECT_EQ(got, expected);
  }
}

TEST(AlertRules, ReplacingAlertsKeepsTheStateOfUnchangedOnes) {
  AlertEngine engine("ABAT", {price_alert(1, 12.34, D::either), price_alert(2, 12.34, D::either)}, 0);
  (void)engine.on_print({grouping_key(12.30), 100, false, 0});
  // The print at 12.30 only gives a price to cross from; 12.35 then crosses the level for both
  // alerts.
  ASSERT_EQ(engine.on_print({grouping_key(12.35), 100, false, 1000}).size(), 2u);
  // Alert 1 unchanged: still waiting for the hysteresis. Alert 2 changed: armed afresh.
  engine.set_alerts({price_alert(1, 12.34, D::either), price_alert(2, 12.34, D::either, AlertRepeat::once)});
  // The engine keeps the last price, 12.35, across the replacement, so this print is a downward
  // crossing. At 20000 the cooldown from 1000 is over, so alert 1 is silent only because neither
  // 12.35 nor 12.33 is 2 ticks from 12.34.
  const auto fired = engine.on_print({grouping_key(12.33), 100, false, 20000});
  // A fatal check, because the next lines index the first firing.
  ASSERT_EQ(fired.size(), 1u);
  EXPECT_EQ(fired[0].id, 2u);
  EXPECT_TRUE(fired[0].disabled);
  EXPECT_TRUE(engine.alerts()[0].enabled);
  // Firing a "once" alert clears the flag in the engine's own list, which keeps the order given to
  // set_alerts.
  EXPECT_FALSE(engine.alerts()[1].enabled);
}

TEST(AlertRules, PricesAsTextsShowThem) {
  // Units are ten-thousandths of a dollar. At least two decimals are shown and further ones only
  // when not zero: 123450 gives 12.345, while 5000 gives 0.50. Large amounts get no thousands
  // separators, unlike share sizes in the alert texts.
  const std::pair<std::int64_t, const char*> cases[] = {
      {123400, "12.34"},
      {123450, "12.345"},
      {5000, "0.50"},
      {1234, "0.1234"},
      {0, "0.00"},
      {-123400, "-12.34"},
      {10'000'000'000'000, "1000000000.00"},
  };
  for (const auto& [units, text] : cases) EXPECT_EQ(alert_price_text(units), text) << units;
}

}  // namespace
}  // namespace quillmark::app
