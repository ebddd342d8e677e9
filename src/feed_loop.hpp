#pragma once
// The reconnect loop that both feeds run: open, subscribe, read, pause, as their state machine decides,
// with the feed's own handling of messages plugged in.

#include <memory>
#include <string>
#include <string_view>

#include <boost/asio/awaitable.hpp>

#include "src/feed_fsm.hpp"

namespace quillmark {

class WsConnection;

/// What one feed does with its sessions. Called on the feed task only.
class FeedHandler {
 public:
  virtual ~FeedHandler() = default;

  /// A session has been subscribed; `first` for the connection's first. Returns false to end the task.
  virtual boost::asio::awaitable<bool> on_subscribed(bool first) = 0;
  /// What `take_text` did with a message.
  enum class Taken { handled, needs_on_text };
  /// One text message of the session, handled at once when that needs no waiting (most messages of a busy
  /// feed: a coroutine call per message was a tenth of the cost of reading one); `needs_on_text` leaves
  /// the message to `on_text`, which is called next, for the same message.
  virtual Taken take_text(std::string_view /*text*/) { return Taken::needs_on_text; }
  /// One text message of the session, after `take_text` left it (a handler may keep what `take_text`
  /// worked out for it). Returns false to end the task.
  virtual boost::asio::awaitable<bool> on_text(std::string_view text, WsConnection& connection) = 0;
  /// The feed's health changed.
  virtual void on_health(const FeedHealth& health) = 0;
  /// The link went up (subscribed) or down (session over), for feeds whose policy reports it.
  virtual void on_link(bool up) = 0;
};

/// Runs the feed at `url` (the key already in it) until `handler` ends it or the task is cancelled.
/// `logger_module` names the log lines' module.
boost::asio::awaitable<void> run_feed(FeedFsm fsm, std::string url, FeedHandler& handler,
                                      std::string_view logger_module);

}  // namespace quillmark
