#pragma once
// The simulated relay service: a WebSocket server serving /api/ws/l2 and /api/ws/luld that, per
// subscription, plays a simulated market, relays a real service (recording what it sends) or plays
// back a recording, with faults on demand. The WebSocket machinery stays inside server.cpp.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "src/relay_endpoints.hpp"
#include "tools/relay-sim/faults.hpp"
#include "tools/relay-sim/feed.hpp"

namespace quillmark::relay_sim {

/// Everything the service is told at start.
struct ServerOptions {
  std::string address = "127.0.0.1";
  std::uint16_t port = default_relay_port;  ///< 0 picks a free port (see RelaySimServer::port)
  std::uint64_t seed = 1;
  L2Settings l2;
  LuldSettings luld;
  /// Stamp trades with the local wall clock at subscription (true) or with l2.session_start_ms.
  bool wall_clock = true;
  std::optional<std::string> api_key;  ///< when set, upgrades without this `api_key` are refused with 401
  FaultSettings faults;
  std::optional<std::string> upstream;     ///< relay this service instead of simulating (ws:// or wss:// base URL)
  std::optional<std::string> record_path;  ///< with upstream: write every upstream frame here
  std::optional<std::string> replay_path;  ///< play this recording instead of simulating
  /// Write when each simulated relay subscription's depth records reached the socket here
  /// (see write_times.hpp).
  std::optional<std::string> write_times_path;
  double speed = 1.0;  ///< replay speed factor
};

/// The service. Construct, then run() on one thread; stop() from any thread ends it.
class RelaySimServer {
 public:
  /// Binds the listening socket and opens the recording or replay file; throws std::exception
  /// with a readable message when any of that fails.
  explicit RelaySimServer(ServerOptions options);
  ~RelaySimServer();
  RelaySimServer(const RelaySimServer&) = delete;
  RelaySimServer& operator=(const RelaySimServer&) = delete;

  /// The port the service listens on. Any thread.
  [[nodiscard]] std::uint16_t port() const;
  /// Serves connections on the calling thread until stop(); returns once every connection has closed
  /// (or after a short grace period for peers that do not answer the close).
  void run();
  /// Stops accepting and closes every connection with a Close frame. Any thread; idempotent.
  void stop();

  /// The service's state, defined where the WebSocket machinery lives.
  struct Impl;

 private:
  std::unique_ptr<Impl> impl_;
};

}  // namespace quillmark::relay_sim
