// Large prints: the rule that marks a print as large, and the "large-print" event that follows every
// "trade-update", over a loopback relay and with the user's fixed size changing while the tape runs.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "app/connection/forwarding.hpp"
#include "app/connection/connect.hpp"
#include "app/settings/settings_commands.hpp"
#include "app/settings/settings.hpp"
#include "tests/app/support/app_fixture.hpp"

namespace quillmark::test {
namespace {

using app::LargePrintBasis;
using app::LargePrintVerdict;
using app::LargePrintWindow;

/// `count` copies of `size`.
std::vector<std::int64_t> repeat(std::int64_t size, int count) { return std::vector<std::int64_t>(count, size); }

/// The sizes 1..n in a scrambled order (7919 is prime to every n used here, so each size comes once).
std::vector<std::int64_t> scrambled(int n) {
  std::vector<std::int64_t> sizes;
  for (int i = 0; i < n; ++i) sizes.push_back((static_cast<std::int64_t>(i) * 7919) % n + 1);
  return sizes;
}

std::vector<std::int64_t> operator+(std::vector<std::int64_t> a, const std::vector<std::int64_t>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

struct RuleCase {
  const char* name;
  std::vector<std::int64_t> before;  // the sizes of the prints before the one judged
  std::optional<std::int64_t> fixed;
  std::int64_t size;  // the print judged
  LargePrintVerdict expected;
};

TEST(LargePrintRule, Table) {
  const auto learning = LargePrintBasis::learning;
  const auto p95 = LargePrintBasis::p95;
  const auto fixed = LargePrintBasis::fixed;
  const std::vector<RuleCase> cases{
      {"the first print", {}, std::nullopt, 5000, {false, std::nullopt, learning, 0}},
      {"49 prints known: still learning, however big",
       repeat(100, 49),
       std::nullopt,
       1'000'000,
       {false, std::nullopt, learning, 49}},
      // 50 sizes 1..50: rank ceil(47.5) = 48, so p95 is 48.
      {"50 prints known: exactly at p95 is large", scrambled(50), std::nullopt, 48, {true, 48, p95, 50}},
      {"50 prints known: one below p95 is not", scrambled(50), std::nullopt, 47, {false, 48, p95, 50}},
      // 500 sizes 1..500: rank 475.
      {"500 prints: exactly at p95", scrambled(500), std::nullopt, 475, {true, 475, p95, 500}},
      {"500 prints: one below p95", scrambled(500), std::nullopt, 474, {false, 475, p95, 500}},
      {"the fixed size wins below p95", scrambled(500), 100, 150, {true, 100, fixed, 500}},
      {"the fixed size wins above p95", scrambled(500), 1000, 600, {false, 1000, fixed, 500}},
      {"exactly at the fixed size", scrambled(500), 1000, 1000, {true, 1000, fixed, 500}},
      {"the fixed size applies while learning", repeat(100, 10), 1000, 1000, {true, 1000, fixed, 10}},
      // 100 big prints are still among the last 500, and hold the 475th rank.
      {"the window still holds old big prints",
       repeat(10'000, 500) + scrambled(400),
       std::nullopt,
       5000,
       {false, 10'000, p95, 500}},
      {"the window has slid past the old big prints",
       repeat(10'000, 500) + scrambled(500),
       std::nullopt,
       5000,
       {true, 475, p95, 500}},
      {"a thousand prints later the window is still 500",
       scrambled(500) + scrambled(500) + scrambled(500),
       std::nullopt,
       476,
       {true, 475, p95, 500}},
  };
  for (const RuleCase& c : cases) {
    SCOPED_TRACE(c.name);
    LargePrintWindow window;
    for (const std::int64_t size : c.before) (void)window.add(size, c.fixed);
    EXPECT_EQ(window.add(c.size, c.fixed), c.expected);
    EXPECT_EQ(window.size(), std::min(c.before.size() + 1, LargePrintWindow::capacity));
  }
}

TEST(LargePrintRule, Payload) {
  EXPECT_EQ(app::large_print_payload({true, 2400, LargePrintBasis::p95, 500}).dump(),
            R"({"large":true,"threshold":2400,"basis":"p95","prints":500})");
  EXPECT_EQ(app::large_print_payload({false, 1000, LargePrintBasis::fixed, 12}).dump(),
            R"({"large":false,"threshold":1000,"basis":"fixed","prints":12})");
  EXPECT_EQ(app::large_print_payload({false, std::nullopt, LargePrintBasis::learning, 23}).dump(),
            R"({"large":false,"threshold":null,"basis":"learning","prints":23})");
}

std::string trade_frame(std::int64_t size, int n) {
  return fmt::format(R"({{"type":"trade","time":"09:30:{:02}.{}","price":4.5,"size":{},"exchange":"NSDQ"}})",
                     n / 10 % 60, n % 10, size);
}

/// The trade events in the order the page receives them.
std::vector<Event> trade_events(const RecordingHandle& handle) {
  std::vector<Event> trades;
  for (auto& event : handle.events()) {
    if (event.name == "trade-update" || event.name == "large-print") trades.push_back(std::move(event));
  }
  return trades;
}

using LargePrints = AppTest;

TEST_F(LargePrints, EachTradeUpdateIsFollowedByItsVerdictAndANewConnectionStartsAfresh) {
  // Without a journal to restore from (journal/restore_test.cpp has the connection that has one).
  state->settings.lock()->journal.enabled = false;
  ASSERT_TRUE(call(app::connect_command(ctx, "abat", 15)).has_value());
  ASSERT_TRUE(relay.wait_for_texts(0, 1));
  std::vector<std::string> frames;
  int n = 0;
  for (const std::int64_t size : scrambled(50)) frames.push_back(trade_frame(size, n++));
  frames.push_back(trade_frame(48, n++));  // at p95 of 1..50
  frames.push_back(trade_frame(47, n++));  // below p95 of 1..50 and 48
  relay.send_texts(0, std::move(frames));
  ASSERT_TRUE(handle->wait_for("large-print", 52));

  // Trade and verdict alternate; the trade's own payload is unchanged.
  const auto events = trade_events(*handle);
  ASSERT_EQ(events.size(), 104u);
  for (std::size_t i = 0; i < events.size(); ++i) {
    EXPECT_EQ(events[i].name, i % 2 == 0 ? "trade-update" : "large-print") << i;
  }
  EXPECT_EQ(events[0].raw, R"({"time":"09:30:00.0","price":4.5,"size":1,"exchange":"NSDQ"})");
  EXPECT_EQ(events[1].raw, R"({"large":false,"threshold":null,"basis":"learning","prints":0})");
  EXPECT_EQ(events[99].raw, R"({"large":false,"threshold":null,"basis":"learning","prints":49})");
  EXPECT_EQ(events[101].raw, R"({"large":true,"threshold":48,"basis":"p95","prints":50})");
  EXPECT_EQ(events[103].raw, R"({"large":false,"threshold":48,"basis":"p95","prints":51})");

  // Connecting again (the same symbol) forgets every size: the new connection learns from nothing.
  ASSERT_TRUE(call(app::connect_command(ctx, "abat", 15)).has_value());
  ASSERT_TRUE(relay.wait_for_texts(1, 1));
  relay.send_text(1, trade_frame(1'000'000, 0));
  ASSERT_TRUE(handle->wait_for("large-print", 53));
  EXPECT_EQ(handle->events("large-print").back().raw,
            R"({"large":false,"threshold":null,"basis":"learning","prints":0})");
}

// The user's fixed size, through a live connection: it is read from the live settings with every print.
TEST_F(LargePrints, ASavedFixedSizeAppliesFromTheNextPrint) {
  state->settings.lock()->display.large_print_size = 1000;
  ASSERT_TRUE(call(app::connect_command(ctx, "abat", 15)).has_value());
  ASSERT_TRUE(relay.wait_for_texts(0, 1));
  int n = 0;
  const auto trade = [&](std::int64_t size) {
    const auto before = handle->events("large-print").size();
    relay.send_text(0, trade_frame(size, n++));
    ASSERT_TRUE(handle->wait_for("large-print", before + 1));
  };

  trade(999);
  trade(1000);
  // The settings dialog empties the size: the adaptive rule takes over, with the sizes seen so far. A save of
  // display settings alone keeps the connection, so the window of sizes stays.
  app::DisplayChanges adaptive;
  adaptive.large_print_size = std::optional<std::int64_t>{};
  const auto saved = call(app::save_settings_command(ctx, relay.url(), "", luld.url("/api/ws/luld"), adaptive));
  ASSERT_TRUE(saved.has_value()) << saved.error().message;
  trade(5000);
  // And a new fixed size applies from the next print on.
  app::DisplayChanges fixed;
  fixed.large_print_size = std::optional<std::int64_t>{5000};
  ASSERT_TRUE(call(app::save_settings_command(ctx, relay.url(), "", luld.url("/api/ws/luld"), fixed)).has_value());
  trade(5000);

  std::vector<std::string> verdicts;
  for (const auto& event : handle->events("large-print")) verdicts.push_back(event.raw);
  EXPECT_EQ(verdicts, (std::vector<std::string>{
                          R"({"large":false,"threshold":1000,"basis":"fixed","prints":0})",
                          R"({"large":true,"threshold":1000,"basis":"fixed","prints":1})",
                          R"({"large":false,"threshold":null,"basis":"learning","prints":2})",
                          R"({"large":true,"threshold":5000,"basis":"fixed","prints":3})",
                      }));
  EXPECT_EQ(relay.connection_count(), 1u);
}

}  // namespace
}  // namespace quillmark::test
