// The relay client against a real WebSocket server on loopback.

#include <optional>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "src/runtime/queue.hpp"
#include "src/runtime/runtime.hpp"
#include "src/relay_client.hpp"
#include "src/ws_client.hpp"
#include "src/ws_protocol.hpp"
#include "tests/support/support.hpp"
#include "tests/support/ws_server.hpp"

namespace quillmark::test {
namespace {

using runtime::ReceiveStatus;

constexpr auto pause = 40ms;

// Room for every record a test sends (the app's own queues are of these sizes too).
constexpr std::size_t depth_capacity = 1000;
constexpr std::size_t trade_capacity = 1000;
constexpr std::size_t volume_capacity = 200;
constexpr std::size_t info_capacity = 4;

std::string depth_frame(int position, double price, std::int64_t size, const char* side = "bid", int operation = 0) {
  return fmt::format(
      R"({{"type":"depth","position":{},"operation":{},"side":"{}","price":{},"size":{},"exchange":"ARCA"}})", position,
      operation, side, price, size);
}

template <class T>
std::vector<T> take(runtime::Receiver<T>& rx, std::size_t count, std::chrono::milliseconds timeout = 5s) {
  std::vector<T> got;
  eventually(
      [&] {
        T record{};
        while (got.size() < count && rx.try_receive(record) == ReceiveStatus::item) got.push_back(std::move(record));
        return got.size() >= count;
      },
      timeout);
  return got;
}

class RelayClient : public ::testing::Test {
 protected:
  void SetUp() override { LogCapture::clear(); }

  void start(const std::string& url, std::size_t depth_queue = depth_capacity) {
    auto [depth_tx, depth_rx] = runtime::make_queue<DepthUpdate>(depth_queue);
    auto [trade_tx, trade_rx] = runtime::make_queue<TradeUpdate>(trade_capacity);
    auto [volume_tx, volume_rx] = runtime::make_queue<RtVolumeUpdate>(volume_capacity);
    auto [info_tx, info_rx] = runtime::make_queue<std::optional<CompanyInfo>>(info_capacity);
    depth.emplace(std::move(depth_rx));
    trades.emplace(std::move(trade_rx));
    volume.emplace(std::move(volume_rx));
    info.emplace(std::move(info_rx));
    client = rt.spawn(subscribe(url, "ABAT", std::move(depth_tx), std::move(trade_tx), std::move(volume_tx),
                                std::move(info_tx), FeedTimings{pause}));
  }

  void TearDown() override {
    if (client) {
      client->cancel();
      run(rt, client->join());
    }
  }

  WsServer server;
  runtime::Runtime rt;
  std::optional<runtime::TaskHandle> client;
  std::optional<runtime::Receiver<DepthUpdate>> depth;
  std::optional<runtime::Receiver<TradeUpdate>> trades;
  std::optional<runtime::Receiver<RtVolumeUpdate>> volume;
  std::optional<runtime::Receiver<std::optional<CompanyInfo>>> info;
};

TEST_F(RelayClient, SubscribesThenAnswersBothKindsOfPing) {
  start(server.url());
  ASSERT_TRUE(server.wait_for_texts(0, 1));
  EXPECT_EQ(server.texts(0)[0], R"({"action":"subscribe","symbol":"ABAT"})");
  ASSERT_TRUE(LogCapture::wait_for("L2 WS connected, subscribed to ABAT", 1));
  const auto connected = LogCapture::matching("L2 WS connected");
  EXPECT_EQ(connected[0].level, spdlog::level::info);
  EXPECT_EQ(connected[0].module, "quillmark::ws_client");

  server.send_text(0, R"({"type":"Ping"})");
  ASSERT_TRUE(server.wait_for_texts(0, 2));
  EXPECT_EQ(server.texts(0)[1], R"({"action":"pong"})");

  server.send_ping(0, "P-123");
  ASSERT_TRUE(server.wait_for_pongs(0, 1));
  EXPECT_EQ(server.pongs(0), std::vector<std::string>{"P-123"});
  EXPECT_EQ(server.texts(0).size(), 2u) << "a WebSocket ping is answered by a pong frame, not a text";
}

TEST_F(RelayClient, EachRecordReachesItsQueueAndGarbageIsAbsorbed) {
  start(server.url());
  ASSERT_TRUE(server.wait_for_connections(1));
  const std::string status = R"({"type":"Status","state":"subscribed"})";
  server.send_texts(
      0,
      {
          "not json at all",
          R"({"type":"depth","position":1})",  // a required member missing
          R"({"type":5})",
          status,
          R"({"type":"news","text":"hi"})",
          depth_frame(2, 12.5, 300),
          R"({"type":"trade","time":"09:30:00","price":4.56,"size":300})",
          R"({"type":"rt_volume","total_volume":1250000,"vwap":4.5123})",
          R"({"type":"contract_info","long_name":"Acme","industry":"Energy","category":"Batteries"})",
          R"({"type":"snapshot","bids":[{"position":0,"price":3,"size":1},{"position":1,"price":2.9,"size":2},{"position":2,"price":2.8,"size":3}],"asks":[{"position":0,"price":3.1,"size":4},{"position":1,"price":3.2,"size":5}]})",
      });
  server.send_binary(0, "\x01\x02");
  server.send_text(0, depth_frame(7, 1.25, 9, "ask", 1));

  const auto records = take(*depth, 7);
  ASSERT_EQ(records.size(), 7u);
  EXPECT_EQ(records[0], (DepthUpdate{"ARCA", 12.5, 300, 2, Side::Bid, DepthOperation::Insert}));
  for (int i = 1; i <= 5; ++i) {
    EXPECT_EQ(records[i].operation, DepthOperation::Insert) << i;
    EXPECT_TRUE(records[i].restated) << "a snapshot row restates the book: " << i;
  }
  EXPECT_EQ(records[1].side, Side::Bid);
  EXPECT_EQ(records[3].side, Side::Bid);
  EXPECT_EQ(records[4].side, Side::Ask);
  EXPECT_EQ(records[5].price, 3.2);
  EXPECT_EQ(records[6], (DepthUpdate{"ARCA", 1.25, 9, 7, Side::Ask, DepthOperation::Update}));

  EXPECT_EQ(take(*trades, 1), (std::vector<TradeUpdate>{{"09:30:00", 4.56, 300, ""}}));
  EXPECT_EQ(take(*volume, 1), (std::vector<RtVolumeUpdate>{{1250000.0, 4.5123}}));
  const auto company = take(*info, 1);
  ASSERT_EQ(company.size(), 1u);
  EXPECT_EQ(company[0], (std::optional<CompanyInfo>(CompanyInfo{"Acme", "Energy", "Batteries"})));

  EXPECT_EQ(LogCapture::matching("L2 WS status message: " + status).size(), 1u);
  const auto unknown = LogCapture::matching("L2 WS unknown message type: ");
  ASSERT_EQ(unknown.size(), 2u);
  EXPECT_EQ(unknown[0].message, R"(L2 WS unknown message type: {"type":5})");
  EXPECT_EQ(unknown[0].level, spdlog::level::debug);
  EXPECT_TRUE(LogCapture::matching("L2 WS error").empty());
  EXPECT_EQ(server.connection_count(), 1u) << "garbage must not cost the connection";
}

TEST_F(RelayClient, ReconnectsAndSubscribesAgainWhenTheConnectionEnds) {
  struct Case {
    const char* name;
    void (WsServer::*end)(std::size_t);
  };
  start(server.url());
  std::size_t connection = 0;
  for (const Case c : {Case{"close frame", &WsServer::close}, Case{"dropped socket", &WsServer::drop}}) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(server.wait_for_texts(connection, 1));
    (server.*c.end)(connection);
    ASSERT_TRUE(server.wait_for_texts(connection + 1, 1)) << "no new subscription after the connection ended";
    EXPECT_EQ(server.texts(connection + 1)[0], R"({"action":"subscribe","symbol":"ABAT"})");
    ++connection;
  }
  ASSERT_TRUE(LogCapture::wait_for("L2 WS connected, subscribed to ABAT", 3));
  const auto disconnected = LogCapture::matching("L2 WS disconnected, reconnecting in 40ms...");
  ASSERT_EQ(disconnected.size(), 2u);
  EXPECT_EQ(disconnected[0].level, spdlog::level::info);
  EXPECT_EQ(LogCapture::matching("L2 WS connected, subscribed to ABAT").size(), 3u);
}

TEST_F(RelayClient, RefusedConnectionsAreRetriedAfterThePauseWithTheKeyMasked) {
  server.set_mode(ServerMode::refuse);
  const auto url = url_with_api_key(server.url(), std::string("s3cret"));
  start(url);
  ASSERT_TRUE(server.wait_for_connections(3)) << "the client must keep trying";
  ASSERT_TRUE(LogCapture::wait_for("L2 WS connect failed", 3));

  const auto failures = LogCapture::matching("L2 WS connect failed");
  const std::string expected = "L2 WS connect failed (" + mask_url_secrets(url) + "): HTTP error: 401 Unauthorized";
  for (const auto& failure : failures) {
    EXPECT_EQ(failure.level, spdlog::level::warn);
    EXPECT_EQ(failure.message.find("s3cret"), std::string::npos);
  }
  EXPECT_EQ(failures[0].message, expected);
  EXPECT_GE(LogCapture::matching("L2 WS disconnected, reconnecting in 40ms...").size(), 2u);
  EXPECT_NE(server.target(0).find("api_key=s3cret"), std::string::npos) << "the relay must still get the key";

  // Attempts are spaced by the pause: over ten pauses there can be at most eleven of them.
  const auto before = server.connection_count();
  std::this_thread::sleep_for(10 * pause);
  EXPECT_LE(server.connection_count() - before, 11u);
}

TEST_F(RelayClient, ConnectFailuresCarryTheCauseOfTheFailure) {
  struct Case {
    std::string url;
    std::string error;
  };
  // A port nobody listens on: taken from a server that is gone.
  std::uint16_t closed_port = 0;
  {
    WsServer gone;
    closed_port = gone.port();
  }
  const Case cases[] = {
      {fmt::format("ws://127.0.0.1:{}/api/ws/l2", closed_port), "Connection refused"},
      {"http://127.0.0.1:1/api/ws/l2", "URL error: URL scheme not supported"},
      {"not a url", "URL error: "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.url);
    LogCapture::clear();
    start(c.url);
    ASSERT_TRUE(LogCapture::wait_for("L2 WS connect failed", 1));
    const auto message = LogCapture::matching("L2 WS connect failed")[0].message;
    EXPECT_NE(message.find("): " + c.error), std::string::npos) << message;
    TearDown();
    client.reset();
  }
}

TEST_F(RelayClient, AFullDepthQueueStopsReadingAndLosesNothing) {
  start(server.url());
  ASSERT_TRUE(server.wait_for_connections(1));
  constexpr int burst = 1500;
  std::vector<std::string> frames;
  for (int i = 0; i < burst; ++i) frames.push_back(depth_frame(i, 10.0 + i / 100.0, i + 1));
  frames.push_back(R"({"type":"trade","time":"after","price":1,"size":1})");
  server.send_texts(0, std::move(frames));

  ASSERT_TRUE(eventually([&] { return depth->size() == 1000; }));
  std::this_thread::sleep_for(50ms);
  EXPECT_EQ(depth->size(), 1000u);
  EXPECT_EQ(trades->size(), 0u) << "the trade behind the backlog must not be read while the depth queue is full";

  // Draining lets the client read on: every record arrives, in order, then the trade.
  const auto records = take(*depth, burst);
  ASSERT_EQ(records.size(), std::size_t{burst});
  for (int i = 0; i < burst; ++i) ASSERT_EQ(records[i].position, i);
  EXPECT_EQ(take(*trades, 1).size(), 1u);
}

TEST_F(RelayClient, EndsWhenADataReceiverIsGoneButNotForCompanyInfo) {
  struct Case {
    const char* name;
    std::string frame;
    const char* log;
  };
  const Case cases[] = {
      {"depth", depth_frame(0, 1, 1), "Depth receiver dropped"},
      {"trade", R"({"type":"trade","time":"t","price":1,"size":1})", "Trade receiver dropped"},
      {"volume", R"({"type":"rt_volume","total_volume":5,"vwap":1})", "RtVolume receiver dropped"},
  };
  std::size_t connection = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    LogCapture::clear();
    start(server.url());
    ASSERT_TRUE(server.wait_for_texts(connection, 1));

    // Company info with its receiver gone is dropped silently; the client reads on.
    info.reset();
    server.send_text(connection, R"({"type":"contract_info","long_name":"A","industry":"B","category":"C"})");
    server.send_text(connection, R"({"type":"Status"})");
    ASSERT_TRUE(LogCapture::wait_for("L2 WS status message", 1));
    EXPECT_FALSE(client->finished());

    if (std::string(c.name) == "depth") depth.reset();
    if (std::string(c.name) == "trade") trades.reset();
    if (std::string(c.name) == "volume") volume.reset();
    server.send_text(connection, c.frame);
    ASSERT_TRUE(eventually([&] { return client->finished(); }));
    const auto logged = LogCapture::matching(c.log);
    ASSERT_EQ(logged.size(), 1u);
    EXPECT_EQ(logged[0].level, spdlog::level::debug);
    ASSERT_TRUE(server.wait_for_end(connection)) << "the connection goes with the task";
    client.reset();
    ++connection;
  }
}

TEST_F(RelayClient, CancellingStopsAnAttemptThatNeverCompletes) {
  server.set_mode(ServerMode::silent);
  start(server.url());
  ASSERT_TRUE(server.wait_for_connections(1));
  std::this_thread::sleep_for(20ms);
  client->cancel();
  run(rt, client->join());  // would hang if the upgrade wait ignored cancellation
  EXPECT_TRUE(server.wait_for_end(0));
  client.reset();
}

}  // namespace
}  // namespace quillmark::test
