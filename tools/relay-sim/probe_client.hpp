#pragma once
// A small blocking WebSocket client for the simulator's tests and load runs: upgrade (reporting the
// HTTP status of a refusal), send text, read frames with a time limit, ping. One thread at a time.

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

namespace quillmark::relay_sim {

/// What one read gave.
struct ProbeFrame {
  enum class Kind : std::uint8_t { Text, Binary, Closed, Timeout, Error };
  Kind kind = Kind::Timeout;
  std::string data;  ///< the payload; the close reason for Closed; the error text for Error
};

/// A plain ws:// client.
class ProbeClient {
 public:
  ProbeClient();
  ~ProbeClient();
  ProbeClient(const ProbeClient&) = delete;
  ProbeClient& operator=(const ProbeClient&) = delete;

  /// Connects to host:port and asks to upgrade `target`; returns 101 once upgraded, or the HTTP status
  /// the server refused with. Throws std::system_error when the connection itself fails.
  int open(const std::string& host, std::uint16_t port, const std::string& target);
  /// Sends one text frame.
  void send_text(std::string_view text);
  /// The next frame, waiting at most `timeout`; a read that times out stays pending for the next call.
  ProbeFrame read(std::chrono::milliseconds timeout);
  /// The next frame, waiting as long as it takes (fast path for load runs; no pending read allowed).
  ProbeFrame read_blocking();
  /// Sends a WebSocket ping and waits up to `timeout` for its pong; frames that arrive meanwhile are
  /// kept for the following reads. Returns whether the pong came.
  bool ping(std::chrono::milliseconds timeout);
  /// Closes with a Close frame (waits up to a second for the answer).
  void close();

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace quillmark::relay_sim
