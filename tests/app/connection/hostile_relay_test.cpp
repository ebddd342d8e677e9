// A relay (or someone posing as one) that sends too much, sends rows that do not decode, or sends another
// symbol's data: through a loopback relay, the book and what the page is sent stay bounded, nothing false is
// shown, and every record refused is counted.

#include <algorithm>
#include <string>
#include <vector>

#include "app/connection/connection.hpp"
#include "src/feed_limits.hpp"
#include "tests/app/support/app_fixture.hpp"

namespace quillmark::test {
namespace {

class HostileRelay : public AppTest {
 protected:
  void SetUp() override {
    AppTest::SetUp();
    ASSERT_TRUE(call(app::connect_command(ctx, "abat", 10)).has_value());
    ASSERT_TRUE(relay.wait_for_texts(0, 1));
    (void)send_and_publish({});  // the marker's position is held from the start
  }

  /// Sends `frames`, then the marker: the best bid, at a position of its own, with a new size each time. Returns
  /// the first "depth-update" that shows the marker's new size: everything sent before it is handled by then.
  nlohmann::ordered_json send_and_publish(std::vector<std::string> frames) {
    frames.push_back(depth_frame(marker_position, marker_price, ++marker_size, "bid", 0, "MARK"));
    relay.send_texts(0, std::move(frames));
    const auto size = marker_size;
    const auto holds_marker = [size](const Event& e) {
      if (e.name != "depth-update") return false;
      for (const auto& level : e.payload["bids"]) {
        for (const auto& venue : level["exchanges"]) {
          if (venue[0] == "MARK" && venue[1] == size) return true;
        }
      }
      return false;
    };
    EXPECT_TRUE(handle->wait_until(
        [&](const std::vector<Event>& all) { return std::any_of(all.begin(), all.end(), holds_marker); }, 30s));
    const auto all = handle->events("depth-update");
    const auto found = std::find_if(all.begin(), all.end(), holds_marker);
    return found == all.end() ? nlohmann::ordered_json() : found->payload;
  }

  std::size_t book_rows() {
    auto book = state->book.lock();
    return book->bids().size() + book->asks().size();
  }

  static constexpr int marker_position = 0;
  static constexpr double marker_price = 1000.0;
  std::int64_t marker_size = 0;
};

std::string snapshot_frame(const std::string& bids, const std::string& asks) {
  return R"({"type":"snapshot","bids":[)" + bids + R"(],"asks":[)" + asks + "]}";
}

TEST_F(HostileRelay, HugeTextsAreCutWithAnEllipsis) {
  const std::string huge(10 << 20, 'X');  // 10 MB
  auto published = send_and_publish({
      depth_frame(1, 4.5, 100, "bid", 0, huge.c_str()),
      R"({"type":"contract_info","long_name":")" + huge + R"(","industry":")" + std::string(1 << 20, 'I') +
          R"(","category":"C"})",
  });
  ASSERT_TRUE(handle->wait_for("company-info", 1));
  const auto venue = published["bids"][1]["exchanges"][0][0].get<std::string>();
  EXPECT_EQ(venue, std::string(limits::venue_chars - 1, 'X') + "\u2026");
  const auto info = handle->events("company-info")[0].payload;
  EXPECT_LT(info.dump().size(), 1000u);
  EXPECT_LT(published.dump().size(), 4000u);
}

TEST_F(HostileRelay, TenThousandVenuesAtOnePriceShowABoundedLadder) {
  std::string rows;
  for (int i = 1; i <= 10'000; ++i) {
    if (i > 1) rows += ',';
    rows +=
        R"({"position":)" + std::to_string(i) + R"(,"price":4.5,"size":1,"exchange":"V)" + std::to_string(i) + R"("})";
  }
  const auto published = send_and_publish({snapshot_frame(rows, "")});
  // The book keeps at most its bound of positions (the marker's included); the rest are refused and counted.
  const std::size_t kept = limits::book_positions_per_side - 1;  // beside the marker
  EXPECT_EQ(book_rows(), kept + 1);
  EXPECT_EQ(published["refused"]["book_full"], 10'000 - kept);
  EXPECT_EQ(published["update_count"], kept + 2) << "the rows kept and the marker twice";
  // One level at 4.5 with a bounded set of sub-rows whose sizes add up to the level's.
  const auto& level = published["bids"][1];
  EXPECT_EQ(level["price"], 4.5);
  EXPECT_EQ(level["total_size"], kept);
  EXPECT_LE(level["exchanges"].size(), limits::venues_per_level);
  EXPECT_LT(published.dump().size(), limits::depth_update_bytes);
}

TEST_F(HostileRelay, ManyDistinctPositionsKeepTheBookBounded) {
  // Far more positions than a broker numbers (2.5 times the bound a side), in depth records as a relay streams
  // them. Under AddressSanitizer the path from this test's server to the page runs at a few hundred records a
  // second, mostly idle; 20,000 did not arrive in three minutes there (in 2.5 s in a debug build).
  constexpr int positions = 5'000;
  std::vector<std::string> frames;
  frames.reserve(positions);
  for (int i = 1; i <= positions; ++i) {
    frames.push_back(depth_frame(i, 4.0 + (i % 500) / 100.0, 10, i % 2 ? "bid" : "ask"));
  }
  const auto published = send_and_publish(std::move(frames));
  EXPECT_LE(book_rows(), 2 * limits::book_positions_per_side);
  const auto applied = published["update_count"].get<std::uint64_t>();
  const auto refused = published["refused"]["book_full"].get<std::uint64_t>();
  EXPECT_EQ(applied + refused, positions + 2u) << "every record (and the marker twice) is applied or refused";
  EXPECT_EQ(LogCapture::matching("WS depth book full").size(), 1u) << "one WARN line per connection";
}

TEST_F(HostileRelay, MalformedSnapshotRowsTouchNothing) {
  auto published = send_and_publish({snapshot_frame(R"({"position":1,"price":4.5,"size":100,"exchange":"ARCA"})",
                                                    R"({"position":0,"price":4.6,"size":200,"exchange":"NSDQ"})")});
  const auto count_before = published["update_count"];
  EXPECT_EQ(published["bids"][1]["price"], 4.5);
  EXPECT_EQ(published["best_ask"], 4.6);

  published = send_and_publish({R"({"type":"snapshot","bids":[17],"asks":[{"position":"x","price":"bad"}]})",
                                R"({"type":"depth","position":"x","operation":0,"side":"bid","price":9,"size":1})"});
  ASSERT_EQ(published["bids"].size(), 2u);
  EXPECT_EQ(published["bids"][1]["price"], 4.5);
  EXPECT_EQ(published["bids"][1]["total_size"], 100);
  EXPECT_EQ(published["best_ask"], 4.6);
  EXPECT_EQ(published["update_count"], count_before.get<std::uint64_t>() + 1) << "only the marker counts";
  EXPECT_EQ(published["refused"]["malformed"], 3);
}

TEST_F(HostileRelay, AnotherSymbolsDataIsIgnoredAndCounted) {
  auto published = send_and_publish({depth_frame(1, 4.5, 100)});
  const auto count_before = published["update_count"].get<std::uint64_t>();
  published = send_and_publish({
      R"({"type":"depth","symbol":"OTHER","position":2,"operation":0,"side":"bid","price":9.5,"size":1})",
      R"({"type":"trade","symbol":"OTHER","time":"t","price":9.5,"size":5})",
      R"({"type":"depth","symbol":"ABAT","position":3,"operation":0,"side":"bid","price":4.4,"size":1})",
  });
  ASSERT_EQ(published["bids"].size(), 3u);
  EXPECT_EQ(published["bids"][1]["price"], 4.5) << "OTHER's bid at 9.5 is not in ABAT's book";
  EXPECT_EQ(published["bids"][2]["price"], 4.4);
  EXPECT_EQ(published["update_count"], count_before + 2) << "ABAT's record and the marker";
  EXPECT_EQ(published["refused"]["other_symbol"], 2);
  EXPECT_TRUE(handle->events("trade-update").empty());
  EXPECT_EQ(LogCapture::matching("L2 WS ignored a record for another symbol OTHER").size(), 1u);
}

TEST_F(HostileRelay, RowsAndPrintsAtImpossiblePricesAreRefusedAndCounted) {
  auto published = send_and_publish({depth_frame(1, 4.5, 100)});
  const auto count_before = published["update_count"].get<std::uint64_t>();
  published = send_and_publish({
      depth_frame(2, 0, 100),
      depth_frame(3, -1, 100),
      depth_frame(4, 1e300, 100),
      depth_frame(5, 1e-10, 100),
      R"({"type":"trade","time":"t","price":922337203685477.5807,"size":5})",
      R"({"type":"trade","time":"t","price":0,"size":5})",
      snapshot_frame(R"({"position":6,"price":-1e300,"size":1})", ""),
      // A delete carries no price that matters: it still removes its row.
      R"({"type":"depth","position":1,"operation":2,"side":"bid","price":0,"size":0})",
  });
  ASSERT_EQ(published["bids"].size(), 1u) << published.dump();
  EXPECT_EQ(published["bids"][0]["price"], marker_price);
  EXPECT_EQ(published["update_count"], count_before + 2) << "the delete and the marker";
  EXPECT_EQ(published["refused"]["impossible_price"], 7);
  EXPECT_EQ(published["refused"]["malformed"], 0);
  EXPECT_TRUE(handle->events("trade-update").empty());
  EXPECT_EQ(LogCapture::matching("L2 WS skipped a record at an impossible price").size(), 1u);
}

TEST_F(HostileRelay, ALuldBandAtZeroOrBelowIsRefusedAndCounted) {
  ASSERT_TRUE(call(app::set_luld_enabled_command(ctx, true)).has_value());
  ASSERT_TRUE(luld.wait_for_texts(0, 1));
  luld.send_texts(0, {R"({"type":"Luld","data":{"limit_up":2.85,"limit_down":0,"indicator":"A"}})",
                      R"({"type":"Luld","data":{"limit_up":-1,"limit_down":-3,"indicator":"A"}})",
                      R"({"type":"Luld","data":{"limit_up":1e300,"limit_down":2.3,"indicator":"A"}})",
                      R"({"type":"Luld","data":{"indicator":"A"}})",
                      R"({"type":"Luld","data":{"limit_up":5.5,"limit_down":4.5,"indicator":"B"}})"});
  ASSERT_TRUE(handle->wait_for("luld-update", 1));
  const auto bands = handle->events("luld-update");
  ASSERT_EQ(bands.size(), 1u);
  EXPECT_EQ(bands[0].payload["limit_up"], 5.5);
  EXPECT_EQ(get_state()["luld_band"], bands[0].payload);
  EXPECT_EQ(state->refused.get()->impossible_price.load(), 4u);
  EXPECT_EQ(LogCapture::matching("LULD WS ignored a band at an impossible price").size(), 1u);
}

TEST_F(HostileRelay, ALuldBandForAnotherSymbolIsIgnored) {
  ASSERT_TRUE(call(app::set_luld_enabled_command(ctx, true)).has_value());
  ASSERT_TRUE(luld.wait_for_texts(0, 1));
  luld.send_texts(0, {R"({"type":"Luld","data":{"symbol":"OTHER","limit_up":99,"limit_down":1,"indicator":"A"}})",
                      R"({"type":"Luld","data":{"limit_up":5.5,"limit_down":4.5,"indicator":"B"}})"});
  ASSERT_TRUE(handle->wait_for("luld-update", 1));
  std::this_thread::sleep_for(3 * fast_timings.beat);
  const auto bands = handle->events("luld-update");
  ASSERT_EQ(bands.size(), 1u);
  EXPECT_EQ(bands[0].payload["limit_up"], 5.5) << "a band that names no symbol is taken as ours";
  EXPECT_EQ(get_state()["luld_band"], bands[0].payload) << "kept for a page that loads later";
  EXPECT_EQ(state->refused.get()->other_symbol.load(), 1u);
  EXPECT_EQ(LogCapture::matching("LULD WS ignored a band for another symbol OTHER").size(), 1u);
}

}  // namespace
}  // namespace quillmark::test
