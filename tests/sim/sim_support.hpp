#pragma once
// Shared pieces of the simulator tests: a service on a loopback port for the length of a test, a
// subscribing client, and the check that a decoded frame is the record the simulator meant to send.

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <variant>
#include <vector>

#include <gtest/gtest.h>

#include "src/ws_protocol.hpp"
#include "tools/relay-sim/feed.hpp"
#include "tools/relay-sim/probe_client.hpp"
#include "tools/relay-sim/server.hpp"

namespace quillmark::relay_sim::sim_testing {

/// Options for a fast, fully deterministic service on a free loopback port.
inline ServerOptions fast_options() {
  ServerOptions options;
  options.port = 0;
  options.seed = 11;
  options.wall_clock = false;
  options.l2.rate = 20'000;
  options.l2.trade_rate = 400;
  options.l2.ping_interval = 0.05;
  options.l2.status_interval = 0.1;
  options.luld.ping_interval = 0.05;
  options.luld.check_interval = 0.5;
  return options;
}

/// The service running on its own thread; stopped and joined when the test ends.
class RunningSim {
 public:
  explicit RunningSim(ServerOptions options)
      : server_(std::make_unique<RelaySimServer>(std::move(options))), thread_([this] { server_->run(); }) {}
  ~RunningSim() { stop(); }
  RunningSim(const RunningSim&) = delete;
  RunningSim& operator=(const RunningSim&) = delete;

  [[nodiscard]] std::uint16_t port() const { return server_->port(); }
  /// Stops the service and waits for run() to return.
  void stop() {
    if (thread_.joinable()) {
      server_->stop();
      thread_.join();
    }
  }

 private:
  std::unique_ptr<RelaySimServer> server_;
  std::thread thread_;
};

/// A client upgraded on `target` and subscribed to `symbol`.
inline std::unique_ptr<ProbeClient> subscribed(std::uint16_t port, const std::string& target,
                                               const std::string& symbol) {
  auto client = std::make_unique<ProbeClient>();
  const int status = client->open("127.0.0.1", port, target);
  EXPECT_EQ(status, 101) << target;
  client->send_text(subscribe_message(symbol));
  return client;
}

/// The next `count` data frames (text or binary); stops early, with a test failure, when the
/// connection ends or goes quiet for five seconds.
inline std::vector<ProbeFrame> read_frames(ProbeClient& client, std::size_t count) {
  std::vector<ProbeFrame> frames;
  while (frames.size() < count) {
    ProbeFrame frame = client.read(std::chrono::seconds(5));
    if (frame.kind != ProbeFrame::Kind::Text && frame.kind != ProbeFrame::Kind::Binary) {
      ADD_FAILURE() << "connection ended or went quiet after " << frames.size() << " frames: " << frame.data;
      break;
    }
    frames.push_back(std::move(frame));
  }
  return frames;
}

/// Whether a decoded frame is one the viewer drops or only logs.
inline bool is_noise(const RelayMessage& message) {
  return std::holds_alternative<InvalidJson>(message) || std::holds_alternative<UnknownMessage>(message) ||
         std::holds_alternative<IncompleteMessage>(message);
}

/// Checks that `decoded` is the record `intended` stands for.
inline void expect_decoded_as(const RelayMessage& decoded, const SimEvent& intended, std::size_t index) {
  SCOPED_TRACE("frame " + std::to_string(index));
  std::visit(
      [&](const auto& event) {
        using Event = std::decay_t<decltype(event)>;
        if constexpr (std::is_same_v<Event, SnapshotEvent>) {
          const auto* snapshot = std::get_if<SnapshotMessage>(&decoded);
          ASSERT_NE(snapshot, nullptr) << "expected a snapshot";
          std::vector<DepthUpdate> inserts = event.bids;
          inserts.insert(inserts.end(), event.asks.begin(), event.asks.end());
          EXPECT_EQ(snapshot->inserts, inserts);
        } else if constexpr (std::is_same_v<Event, PingEvent>) {
          EXPECT_TRUE(std::holds_alternative<PingMessage>(decoded)) << "expected a Ping";
        } else if constexpr (std::is_same_v<Event, StatusEvent>) {
          EXPECT_TRUE(std::holds_alternative<StatusMessage>(decoded)) << "expected a Status";
        } else if constexpr (std::is_same_v<Event, LuldBandEvent>) {
          ADD_FAILURE() << "a LULD band has no place on the relay feed";
        } else {
          const auto* record = std::get_if<Event>(&decoded);
          ASSERT_NE(record, nullptr) << "decoded to variant index " << decoded.index();
          EXPECT_EQ(*record, event);
        }
      },
      intended);
}

}  // namespace quillmark::relay_sim::sim_testing
