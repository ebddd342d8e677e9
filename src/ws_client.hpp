#pragma once
// The WebSocket client of both feeds (ws:// and wss://) and the relay subscription task that turns the
// relay's frames into records on four bounded queues.

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include <boost/asio/awaitable.hpp>

#include "src/book.hpp"
#include "src/ibkr.hpp"
#include "src/runtime/queue.hpp"

namespace quillmark {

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
      error,   ///< reading failed; `error` holds the reason
    };
    Kind kind = Kind::closed;
    std::string_view data;
    std::string error;
  };

  /// The result of `open`: a connection, or the reason none could be made.
  struct Opened {
    std::unique_ptr<WsConnection> connection;
    std::string error;
  };

  class Impl;
  explicit WsConnection(std::unique_ptr<Impl> impl);
  ~WsConnection();

  /// Resolves the URL's host, connects over TCP (trying each address), wraps wss:// in TLS (SNI, system CA
  /// store, host-name verification) and makes the upgrade handshake. No time limit of its own; a cancelled
  /// task stops waiting at once.
  static boost::asio::awaitable<Opened> open(std::string url);

  /// Sends one text frame; returns the error text, empty on success.
  boost::asio::awaitable<std::string> send_text(std::string_view text);

  /// Waits for the next message (or the end of the connection).
  boost::asio::awaitable<Frame> read();

  /// Sends a Close frame; failures are ignored.
  boost::asio::awaitable<void> close();

 private:
  std::unique_ptr<Impl> impl_;
};

/// The relay client task: connects to `url`, subscribes to `symbol`, forwards every record into its queue
/// (waiting for room, so nothing is dropped) and reconnects `reconnect_pause` after every failure, for as
/// long as it runs. Ends when the depth, trade or volume receiver is gone, or when cancelled.
/// The URL already carries the API key; log lines show it masked.
boost::asio::awaitable<void> subscribe(std::string url, std::string symbol, runtime::Sender<DepthUpdate> depth_tx,
                                       runtime::Sender<TradeUpdate> trade_tx,
                                       runtime::Sender<RtVolumeUpdate> volume_tx,
                                       runtime::Sender<std::optional<CompanyInfo>> info_tx,
                                       std::chrono::milliseconds reconnect_pause = std::chrono::seconds(5));

}  // namespace quillmark
