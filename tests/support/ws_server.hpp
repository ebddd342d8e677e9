#pragma once
// A WebSocket server on 127.0.0.1 inside the test process, standing in for the relay or the LULD feed.
// It runs on its own thread; the test thread scripts it and waits for what it received.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace quillmark::test {

using namespace std::chrono_literals;

/// How the server answers a new connection.
enum class ServerMode {
  accept,  ///< completes the WebSocket upgrade
  refuse,  ///< answers the upgrade request with HTTP 401
  silent,  ///< accepts the TCP connection and never answers
  deaf,    ///< completes the upgrade, then reads raw frames without ever answering (no pongs), counting pings
};

/// A scriptable WebSocket peer. All members may be called from the test thread.
class WsServer {
 public:
  WsServer();
  ~WsServer();

  WsServer(const WsServer&) = delete;
  WsServer& operator=(const WsServer&) = delete;

  /// ws://127.0.0.1:<port><path>
  [[nodiscard]] std::string url(const std::string& path = "/api/ws/l2") const;
  [[nodiscard]] std::uint16_t port() const;

  /// How connections made from now on are answered.
  void set_mode(ServerMode mode);

  /// Connections (TCP accepts) so far, in order; upgraded or not.
  [[nodiscard]] std::size_t connection_count() const;
  /// Waits until at least `count` connections have been upgraded (or refused/silently held); false on timeout.
  bool wait_for_connections(std::size_t count, std::chrono::milliseconds timeout = 5s) const;

  /// The request target (path and query) of connection `index`.
  [[nodiscard]] std::string target(std::size_t index) const;
  /// Text frames received on connection `index`, in order.
  [[nodiscard]] std::vector<std::string> texts(std::size_t index) const;
  /// Waits until connection `index` has received at least `count` text frames; false on timeout.
  bool wait_for_texts(std::size_t index, std::size_t count, std::chrono::milliseconds timeout = 5s) const;
  /// Payloads of the Pong frames received on connection `index`.
  [[nodiscard]] std::vector<std::string> pongs(std::size_t index) const;
  bool wait_for_pongs(std::size_t index, std::size_t count, std::chrono::milliseconds timeout = 5s) const;
  /// WebSocket Ping frames the client sent on connection `index` (counted in `deaf` mode only).
  [[nodiscard]] std::size_t pings(std::size_t index) const;
  bool wait_for_pings(std::size_t index, std::size_t count, std::chrono::milliseconds timeout = 5s) const;
  /// Whether connection `index` has ended (closed by either side).
  [[nodiscard]] bool ended(std::size_t index) const;
  bool wait_for_end(std::size_t index, std::chrono::milliseconds timeout = 5s) const;
  /// Connections upgraded and not yet ended.
  [[nodiscard]] std::size_t live_connections() const;

  /// Queues text frames for connection `index`, sent in order.
  void send_texts(std::size_t index, std::vector<std::string> frames);
  void send_text(std::size_t index, std::string frame) { send_texts(index, {std::move(frame)}); }
  /// Queues a binary frame.
  void send_binary(std::size_t index, std::string data);
  /// Sends a WebSocket Ping frame with `payload`.
  void send_ping(std::size_t index, std::string payload);
  /// Sends a Close frame (the server then waits for the peer's).
  void close(std::size_t index);
  /// Drops the TCP connection without a Close frame.
  void drop(std::size_t index);
  /// Bytes of text queued for connection `index` but not yet written to its socket.
  [[nodiscard]] std::size_t unsent(std::size_t index) const;

  struct Impl;

 private:
  std::unique_ptr<Impl> impl_;
};

}  // namespace quillmark::test
