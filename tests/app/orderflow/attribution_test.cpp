// The order-flow attribution stepped by tables of events: rows changed, prints, beats; then the figures.
#include "app/orderflow/attribution.hpp"

#include <string>
#include <variant>
#include <vector>

#include <gtest/gtest.h>

namespace quillmark::app::orderflow {
namespace {

// Prices in units of $0.0001.
constexpr Price p04 = 100400;  // $10.04
// A cent is 100 units, so p04 + 50 in the tables is half a cent above $10.04, inside the opening
// spread.
constexpr Price p05 = 100500;
constexpr Price p06 = 100600;
constexpr Price p07 = 100700;

// An absent before means the row appears, an absent after means it goes. With both set, the row at
// that position is replaced and may change venue and price as well as size.
struct Row {  // one depth record's change of one row
  Side side;
  std::optional<RowState> before;
  std::optional<RowState> after;
  // Set for snapshot rows: they correct the book but must not count as stacked or pulled.
  bool restated = false;
};
// A trade. Its venue matters, because a decrease is explained by a print from the same venue and
// not by one from another.
struct Print {
  Millis at;
  Price price;
  std::int64_t size;
  std::string venue;
};
// Passes time to settle, where waiting prints and decreases are matched or given up.
struct Beat {
  Millis at;
};
// Empties the book, as at a session restart.
struct Clear {
  Millis at;
};
using Step = std::variant<Row, Print, Beat, Clear>;

RowState row(const char* venue, Price price, std::int64_t size) { return {venue, price, size}; }
// A row that appears, goes, or changes.
Row add(Side side, const char* venue, Price price, std::int64_t size) {
  return {side, std::nullopt, row(venue, price, size)};
}
// The full old row is stated, because the size that went is judged by its price and venue.
Row del(Side side, const char* venue, Price price, std::int64_t size) {
  return {side, row(venue, price, size), std::nullopt};
}
// When the price differs, size leaves the old price and arrives at the new one. In the sweep case
// ARCA's 500 at 10.05 becomes 300 at 10.07, while the old row of 500 at 10.07 is deleted: 300 less
// 500 is a net 200 gone there, which is exactly what printed.
Row change(Side side, RowState before, RowState after) { return {side, before, after}; }
// The true at the end marks the row as restated. A before is given when the snapshot overwrites a
// row already known.
Row snap(Side side, std::optional<RowState> before, RowState after) { return {side, before, after, true}; }

// What the window holds at one side and price, and optionally one venue's stacked minus pulled there.
struct Expect {
  Side side;
  Price price;
  WindowFigures figures;
  // Compared even when left out: an empty list states that no venue has net flow at this price. A
  // decrease explained by a print therefore must not show up as pulled.
  std::vector<std::pair<std::string, std::int64_t>> venues = {};
};

// One row of the table: steps run in order after the opening book, and the figures are read once
// after the last step.
struct Case {
  const char* name;
  std::vector<Step> steps;
  std::vector<Expect> expect;
  // Left empty, this is not checked at all, unlike the venues above.
  std::vector<PrintSide> sides = {};  // what each print was judged at once, in order
  // Totals that outlive the rolling window; only the prices listed are checked.
  std::vector<std::pair<Price, SessionFigures>> session = {};
};

// The book every case starts from: bids 10.04 (ARCA 400), asks 10.05 (ARCA 500, NSDQ 400), 10.06 (EDGX 400),
// 10.07 (ARCA 500), set by a snapshot at time 0.
std::vector<Step> opening() {
  // The closing beat at time 0 settles the snapshot before a case's own steps begin.
  return {snap(Side::Bid, std::nullopt, row("ARCA", p04, 400)), snap(Side::Ask, std::nullopt, row("ARCA", p05, 500)),
          snap(Side::Ask, std::nullopt, row("NSDQ", p05, 400)), snap(Side::Ask, std::nullopt, row("EDGX", p06, 400)),
          snap(Side::Ask, std::nullopt, row("ARCA", p07, 500)), Beat{0}};
}

// The other fields stay zero, so this also states that nothing was hidden, stacked, pulled or
// beyond the shown size.
WindowFigures traded(std::int64_t n) { return {.traded = n}; }

// Row changes carry no time, so their place among the beats matters. A decrease of 200 before the
// beat at 1000 is still explained by a print at 1080, but a print at 1400, after a beat at 1300,
// comes too late: 200 pulled and 200 hidden. Most cases end with a beat at 1500 so that nothing is
// left waiting. In the refill case two prints of 300 meet 400 shown and then gone, so 600 traded
// leaves 200 hidden and 200 beyond.
const std::vector<Case> cases = {
    {"a print before its decrease is traded, not pulled",
     {Print{1000, p05, 200, "ARCA"}, change(Side::Ask, row("ARCA", p05, 500), row("ARCA", p05, 300)), Beat{1100},
      Beat{1500}},
     {{Side::Ask, p05, traded(200), {}}},
     {PrintSide::ask}},
    {"a print after its decrease is traded, not pulled",
     {change(Side::Ask, row("ARCA", p05, 500), row("ARCA", p05, 300)), Beat{1000}, Print{1080, p05, 200, "ARCA"},
      Beat{1100}, Beat{1500}},
     {{Side::Ask, p05, traded(200)}},
     {PrintSide::ask}},
    {"a decrease without a print is pulled once the window has passed",
     {change(Side::Ask, row("ARCA", p05, 500), row("ARCA", p05, 300)), Beat{1000}, Beat{1500}},
     {{Side::Ask, p05, {.pulled = 200}, {{"ARCA", -200}}}}},
    {"a print too late for its decrease: the decrease is pulled and the print hidden",
     {change(Side::Ask, row("ARCA", p05, 500), row("ARCA", p05, 300)), Beat{1000}, Beat{1300},
      Print{1400, p05, 200, "ARCA"}, Beat{1700}},
     {{Side::Ask, p05, {.traded = 200, .hidden = 200, .pulled = 200}, {{"ARCA", -200}}}}},
    {"two venues at one price: the printing venue's decrease is traded, the other's pulled",
     {Print{1000, p05, 200, "NSDQ"}, change(Side::Ask, row("ARCA", p05, 500), row("ARCA", p05, 300)),
      change(Side::Ask, row("NSDQ", p05, 400), row("NSDQ", p05, 200)), Beat{1100}, Beat{1500}},
     {{Side::Ask, p05, {.traded = 200, .pulled = 200}, {{"ARCA", -200}}}}},
    {"a partial fill leaves the rest showing and nothing pulled",
     {Print{1000, p05, 120, "ARCA"}, change(Side::Ask, row("ARCA", p05, 500), row("ARCA", p05, 380)), Beat{1100},
      Beat{1500}},
     {{Side::Ask, p05, traded(120)}}},
    {"a sweep through three levels: every level traded, the rows renumbered, nothing pulled or hidden",
     {Print{1000, p05, 900, "ARCA"}, Print{1000, p06, 400, "EDGX"}, Print{1000, p07, 200, "ARCA"},
      // Position 0 now holds what is left at 10.07; the rows that held 10.05, 10.06 and 10.07 go.
      del(Side::Ask, "NSDQ", p05, 400), change(Side::Ask, row("ARCA", p05, 500), row("ARCA", p07, 300)),
      del(Side::Ask, "EDGX", p06, 400), del(Side::Ask, "ARCA", p07, 500), Beat{1100}, Beat{1500}},
     {{Side::Ask, p05, traded(900)}, {Side::Ask, p06, traded(400)}, {Side::Ask, p07, traded(200)}},
     {PrintSide::ask, PrintSide::ask, PrintSide::ask}},
    {"a level that moves position (a new best bid pushes the rows down) is neither stacked nor pulled",
     {change(Side::Bid, row("ARCA", p04, 400), row("CBOE", p05 - 50, 100)), add(Side::Bid, "ARCA", p04, 400),
      Beat{1000}, Beat{1500}},
     {{Side::Bid, p05 - 50, {.stacked = 100}, {{"CBOE", 100}}}, {Side::Bid, p04, {}}}},
    {"a snapshot restates the book without stacking or pulling, also where it differs",
     {snap(Side::Ask, row("ARCA", p05, 500), row("ARCA", p05, 200)),
      snap(Side::Bid, std::nullopt, row("EDGX", p04, 900)), Beat{1000}, Beat{1500}},
     {{Side::Ask, p05, {}}, {Side::Bid, p04, {}}}},
    {"a session restart clears the book and its snapshot restates it: no flow",
     {Clear{1000}, snap(Side::Ask, std::nullopt, row("ARCA", p05, 100)), Beat{1100}, Beat{1500}},
     {{Side::Ask, p05, {}}, {Side::Bid, p04, {}}}},
    {"a snapshot row within a beat of real changes keeps those changes",
     {change(Side::Ask, row("ARCA", p05, 500), row("ARCA", p05, 700)),
      snap(Side::Ask, row("ARCA", p05, 700), row("ARCA", p05, 650)), Beat{1000}},
     {{Side::Ask, p05, {.stacked = 200}, {{"ARCA", 200}}}}},
    {"prints exactly at the bid and at the ask: sold into the bid, bought from the ask",
     {Print{1000, p04, 100, "ARCA"}, Print{1010, p05, 50, "NSDQ"}, Beat{1100}, Beat{1500}},
     {{Side::Bid, p04, {.traded = 100, .hidden = 100}}, {Side::Ask, p05, {.traded = 50, .hidden = 50}}},
     {PrintSide::bid, PrintSide::ask},
     {{p04, {.at_bid = 100}}, {p05, {.at_ask = 50}}}},
    {"an inside print is on neither side's traded figure, and counts as inside in the session",
     {Print{1000, p04 + 50, 300, "FINRA"}, Beat{1100}, Beat{1500}},
     {{Side::Bid, p04 + 50, {}}, {Side::Ask, p04 + 50, {}}},
     {PrintSide::inside},
     {{p04 + 50, {.inside = 300}}}},
    {"a print at a level just taken whole (now inside the spread) takes the side of its decrease",
     {del(Side::Ask, "ARCA", p05, 500), del(Side::Ask, "NSDQ", p05, 400), Beat{1000}, Print{1050, p05, 900, "ARCA"},
      Beat{1500}},
     {{Side::Ask, p05, traded(900)}},
     {PrintSide::ask},
     {{p05, {.at_ask = 900}}}},
    {"a locked book: a print at its price takes the side whose size went",
     {add(Side::Bid, "MEMX", p05, 300), Beat{900}, change(Side::Bid, row("MEMX", p05, 300), row("MEMX", p05, 100)),
      Beat{1000}, Print{1050, p05, 200, "MEMX"}, Beat{1500}},
     {{Side::Bid, p05, {.traded = 200, .stacked = 300}, {{"MEMX", 300}}}, {Side::Ask, p05, {}}},
     {PrintSide::bid}},
    {"a locked book: a print before its decrease waits unsided, then takes the ask side",
     {add(Side::Bid, "MEMX", p05, 300), Beat{900}, Print{1000, p05, 200, "ARCA"},
      change(Side::Ask, row("ARCA", p05, 500), row("ARCA", p05, 300)), Beat{1100}, Beat{1500}},
     {{Side::Ask, p05, traded(200)}, {Side::Bid, p05, {.stacked = 300}, {{"MEMX", 300}}}},
     {PrintSide::inside},
     {{p05, {.at_ask = 200}}}},
    {"reserve size: a print larger than the size showing, with no decrease beyond it, is hidden and marked",
     {Print{1000, p06, 1000, "EDGX"}, change(Side::Ask, row("EDGX", p06, 400), row("EDGX", p06, 400)), Beat{1100},
      Beat{1500}},
     {{Side::Ask, p06, {.traded = 1000, .hidden = 1000, .beyond = 600}}}},
    {"a reserve order refills: the shown size is taken, the rest is hidden, beyond the size showing",
     {Print{1000, p06, 300, "EDGX"}, Print{1020, p06, 300, "EDGX"}, del(Side::Ask, "EDGX", p06, 400), Beat{1100},
      Beat{1500}},
     {{Side::Ask, p06, {.traded = 600, .hidden = 200, .beyond = 200}}}},
    {"a print after its decrease is not marked beyond the size that had been showing",
     {change(Side::Ask, row("EDGX", p06, 400), row("EDGX", p06, 100)), Beat{1000}, Print{1050, p06, 300, "EDGX"},
      Beat{1500}},
     {{Side::Ask, p06, traded(300)}}},
    {"the rolling window forgets what is older than its seconds",
     {Print{1000, p05, 200, "ARCA"}, change(Side::Ask, row("ARCA", p05, 500), row("ARCA", p05, 300)), Beat{1100},
      Beat{6100}, Beat{6200}},
     {{Side::Ask, p05, {}}},
     {},
     {{p05, {.at_ask = 200}}}},
};

// GoogleTest finds this through the namespace of Case and uses it in failure messages; otherwise
// it would dump the struct's raw bytes.
void PrintTo(const Case& c, std::ostream* out) { *out << c.name; }

class AttributionTable : public ::testing::TestWithParam<Case> {};

// Each case gets a fresh Attribution, so no book or flow carries over.
TEST_P(AttributionTable, Figures) {
  const Case& c = GetParam();
  Attribution flow;
  std::vector<PrintSide> sides;
  Millis last = 0;
  auto steps = opening();
  steps.insert(steps.end(), c.steps.begin(), c.steps.end());
  for (const Step& step : steps) {
    // A step holds one alternative, so just one of these four tests succeeds.
    if (const auto* r = std::get_if<Row>(&step)) flow.on_row({r->side, r->before, r->after, r->restated});
    // Keeps the side judged at the moment of printing. It can change later: in a locked book a
    // print is first called inside, and the session then counts it at the ask once the decrease
    // arrives.
    if (const auto* p = std::get_if<Print>(&step)) sides.push_back(flow.on_print(p->at, p->price, p->size, p->venue));
    if (const auto* b = std::get_if<Beat>(&step)) flow.settle(last = b->at);
    if (const auto* k = std::get_if<Clear>(&step)) flow.on_clear(last = k->at);
  }
  for (const Expect& e : c.expect) {
    SCOPED_TRACE(testing::Message() << (e.side == Side::Bid ? "bid " : "ask ") << e.price);
    EXPECT_EQ(flow.window(e.side, e.price), e.figures);
    EXPECT_EQ(flow.venue_flow(e.side, e.price), e.venues);
  }
  // A case that lists no sides makes no claim about them.
  if (!c.sides.empty()) {
    EXPECT_EQ(sides, c.sides);
  }
  for (const auto& [price, figures] : c.session) EXPECT_EQ(flow.session(price), figures) << price;
}

// Test names may hold only letters, digits and underscores, so other characters of the case name
// become underscores. Two names that differ only in punctuation would collide.
INSTANTIATE_TEST_SUITE_P(Rules, AttributionTable, ::testing::ValuesIn(cases), [](const auto& info) {
  std::string name;
  // The cast is needed because isalnum is undefined for negative char values.
  for (const char* p = info.param.name; *p; ++p) name += std::isalnum(static_cast<unsigned char>(*p)) ? *p : '_';
  return name;
});

TEST(Attribution, BestPricesFollowTheRowsAndRecoverWhenTheBestLevelGoes) {
  Attribution flow;
  flow.on_row({Side::Ask, std::nullopt, row("ARCA", p05, 100)});
  flow.on_row({Side::Ask, std::nullopt, row("NSDQ", p06, 100)});
  flow.on_row({Side::Bid, std::nullopt, row("ARCA", p04, 100)});
  EXPECT_EQ(flow.best_ask(), p05);
  // Removing the best ask has to uncover the next level, 10.06, rather than leave no ask at all.
  flow.on_row({Side::Ask, row("ARCA", p05, 100), std::nullopt});
  EXPECT_EQ(flow.best_ask(), p06);
  EXPECT_EQ(flow.best_bid(), p04);
  flow.on_clear(100);
  EXPECT_EQ(flow.best_ask(), std::nullopt);
  // A level that is not in the book shows a size of 0.
  EXPECT_EQ(flow.shown(Side::Ask, p06), 0);
}

TEST(Attribution, AWiderWindowBringsBackWhatTheNarrowOneForgot) {
  Attribution flow;
  // Marked as restated, so the opening 500 is not counted as stacked.
  flow.on_row({Side::Ask, std::nullopt, row("ARCA", p05, 500), true});
  flow.on_print(1000, p05, 200, "ARCA");
  // Six seconds after the print, which is outside the window an Attribution starts with.
  flow.settle(7000);
  EXPECT_EQ(flow.window(Side::Ask, p05).traded, 0);
  // Takes the width in seconds and the current time. Ten seconds back from 7000 covers the print
  // at 1000, so flow that has left a narrow window must be kept, not thrown away.
  flow.set_window(10, 7000);
  EXPECT_EQ(flow.window(Side::Ask, p05).traded, 200);
  // No decrease ever followed the print, so all 200 count as hidden.
  EXPECT_EQ(flow.window(Side::Ask, p05).hidden, 200);
  EXPECT_TRUE(flow.take_changed());
}

TEST(Attribution, EachBeatsFlowGoesToTheChartOnce) {
  Attribution flow;
  flow.on_row({Side::Ask, std::nullopt, row("ARCA", p05, 500), true});
  flow.on_row({Side::Bid, std::nullopt, row("ARCA", p04, 500), true});
  // Settles the opening rows first, so that the beat at 1100 reports only what follows.
  flow.settle(0);
  flow.on_print(1000, p05, 200, "ARCA");
  // Between bid and ask, and with no venue named.
  flow.on_print(1000, p04 + 50, 70, "");
  flow.on_row({Side::Ask, row("ARCA", p05, 500), row("ARCA", p05, 300)});
  // Grows from 500 to 800: the 300 stacked in the first expected entry.
  flow.on_row({Side::Bid, row("ARCA", p04, 500), row("ARCA", p04, 800)});
  flow.settle(1100);
  // After the price comes the side (0 bid, 1 ask, 2 neither), then traded and stacked; the sixth
  // value is hidden and the seventh is beyond the shown size. Entries come in price order. The
  // inside print of 70 is absent because it is still waiting for a decrease that would give it a
  // side.
  EXPECT_EQ(flow.take_beat_flow(), (std::vector<BeatFlow>{{p04, 0, 0, 300, 0, 0}, {p05, 1, 200, 0, 0, 0}}));
  flow.settle(1400);  // the inside print found no decrease: traded at no quote, hidden
  EXPECT_EQ(flow.take_beat_flow(), (std::vector<BeatFlow>{{p04 + 50, 2, 70, 0, 0, 70}}));
  // Taking the flow empties it, so a second call without a new beat yields nothing and the chart
  // cannot count it twice.
  EXPECT_TRUE(flow.take_beat_flow().empty());
  // 450 printed where 300 showed: 150 beyond the shown size in the beat it printed, hidden once the window passed.
  flow.on_print(1500, p05, 450, "ARCA");
  flow.settle(1600);
  // The print is at the ask, so its 450 are reported at once; 450 less the 300 showing gives the
  // 150.
  EXPECT_EQ(flow.take_beat_flow(), (std::vector<BeatFlow>{{p05, 1, 450, 0, 0, 0, 150}}));
  flow.settle(1800);
  // The whole 450 turn out hidden, not just the 150 beyond, as no decrease came. Traded stays 0
  // here because the earlier beat already reported it.
  EXPECT_EQ(flow.take_beat_flow(), (std::vector<BeatFlow>{{p05, 1, 0, 0, 0, 450, 0}}));
}

}  // namespace
}  // namespace quillmark::app::orderflow
