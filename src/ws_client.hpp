#pragma once
// The WebSocket client of both feeds (ws:// and wss://): one open connection, read and written by one task.

#include <chrono>
#include <memory>
#include <string>
#include <string_view>

#include <boost/asio/awaitable.hpp>

#include "src/feed_fsm.hpp"
#include "src/result.hpp"

namespace quillmark {

/// The time limits of one connection.
struct WsLimits {
  /// Resolving, connecting, TLS and the upgrade together; past it the attempt fails.
  std::chrono::milliseconds open_timeout{10000};
  /// With no frame received (pongs included) for half of it, a ping goes out; with none for the whole of
  /// it, the connection is closed and the read reports `idle` (while `keep_alive` runs beside the reads).
  std::chrono::milliseconds idle_timeout{20000};
};

/// Whether `url` can be used as a feed URL; the error says why not (not a URL, not ws:// or wss://, no host).
[[nodiscard]] Result<> check_ws_url(std::string_view url);

/// One open WebSocket connection, used by one task at a time. Pings from the peer are answered with a
/// pong carrying the same payload while a read is in progress. Destroying it drops the connection.
class WsConnection {
 public:
  /// What one read produced.
  struct Frame {
    enum class Kind {
      text,    ///< a text message; `data` holds it until the next read
      binary,  ///< a binary message (callers ignore it)
      closed,  ///< the peer sent a Close frame or the stream ended
      idle,    ///< nothing arrived within the idle limit; the connection has been closed
    };
    Kind kind = Kind::closed;
    std::string_view data;
    std::chrono::steady_clock::time_point received_at{};  ///< when the read ended (for text and binary)
  };

  class Impl;
  explicit WsConnection(std::unique_ptr<Impl> impl);
  ~WsConnection();

  /// Resolves the URL's host, connects over TCP (trying each address), wraps wss:// in TLS (SNI, system CA
  /// store, host-name verification) and makes the upgrade handshake, all within `limits.open_timeout`;
  /// the open connection keeps `limits.idle_timeout`. A cancelled task stops waiting at once. Gives the
  /// connection, or why none could be made.
  static boost::asio::awaitable<Result<std::unique_ptr<WsConnection>, OpenFailure>> open(std::string url,
                                                                                         WsLimits limits = {});

  /// Sends one text frame.
  boost::asio::awaitable<Result<>> send_text(std::string_view text);

  /// Waits for the next message (or the end of the connection); an error when reading failed.
  boost::asio::awaitable<Result<Frame>> read();
  /// Keeps the idle limit: run beside the reads for as long as they go on (it never returns by itself;
  /// cancel it when the reading ends).
  boost::asio::awaitable<void> keep_alive();

  /// Sends a Close frame; failures are ignored.
  boost::asio::awaitable<void> close();

 private:
  std::unique_ptr<Impl> impl_;
};

}  // namespace quillmark
