#include "src/feed_loop.hpp"

#include <optional>
#include <utility>

#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "src/log.hpp"
#include "src/ws_client.hpp"
#include "src/ws_protocol.hpp"

namespace quillmark {
namespace {

namespace net = boost::asio;
using namespace net::experimental::awaitable_operators;
using Clock = std::chrono::steady_clock;

// Completes when the stop signal changes (to any value) or its sender goes away.
net::awaitable<void> stop_changed(runtime::WatchReceiver& stop) { (void)co_await stop.changed(); }

// Completes when a stop is asked for: the signal holds true or its sender is gone.
net::awaitable<void> stop_requested(runtime::WatchReceiver& stop) {
  bool sender_alive = true;
  while (sender_alive && !stop.value()) sender_alive = co_await stop.changed();
}

net::awaitable<void> sleep_for(Clock::duration duration) {
  net::steady_timer timer(co_await net::this_coro::executor, duration);
  co_await timer.async_wait(net::use_awaitable);
}

// How one session's reading ended: nullopt when the handler ended the task.
struct Ended {
  SessionEnd how;
  std::string error;
};

// Reads the session's messages until it ends, telling the state machine of each one.
net::awaitable<std::optional<Ended>> read_messages(FeedFsm& fsm, FeedHandler& handler, WsConnection& connection) {
  for (;;) {
    const auto frame = co_await connection.read();
    if (!frame) co_return Ended{SessionEnd::read_error, frame.error().message};
    switch (frame->kind) {
      case WsConnection::Frame::Kind::text:
        if (auto health = fsm.message(frame->received_at)) handler.on_health(*health);
        if (handler.take_text(frame->data) == FeedHandler::Taken::handled) break;
        if (!co_await handler.on_text(frame->data, connection)) co_return std::nullopt;
        break;
      case WsConnection::Frame::Kind::binary:
        if (auto health = fsm.message(frame->received_at)) handler.on_health(*health);
        break;
      case WsConnection::Frame::Kind::closed:
        co_return Ended{SessionEnd::closed, {}};
      case WsConnection::Frame::Kind::idle:
        co_return Ended{SessionEnd::no_data, {}};
    }
  }
}

// Beside the reading: turns the session stale when messages stop. Runs until the reading ends.
net::awaitable<void> watch_silence(FeedFsm& fsm, FeedHandler& handler) {
  net::steady_timer timer(co_await net::this_coro::executor);
  for (;;) {
    timer.expires_at(fsm.next_silence_check(Clock::now()));
    co_await timer.async_wait(net::use_awaitable);
    if (auto health = fsm.silence_check(Clock::now())) handler.on_health(*health);
  }
}

// Beside the reading: when a stop is asked for, closes the session with a Close frame.
net::awaitable<void> close_when_stopped(WsConnection& connection, runtime::WatchReceiver& stop) {
  co_await stop_requested(stop);
  co_await connection.close();
}

// One subscribed session, read to its end.
net::awaitable<std::optional<Ended>> read_session(FeedFsm& fsm, FeedHandler& handler, WsConnection& connection,
                                                 runtime::WatchReceiver* stop) {
  if (stop == nullptr) {
    auto ended = co_await (read_messages(fsm, handler, connection) || watch_silence(fsm, handler) ||
                           connection.keep_alive());
    co_return std::get<0>(std::move(ended));
  }
  auto ended = co_await (read_messages(fsm, handler, connection) || watch_silence(fsm, handler) ||
                         connection.keep_alive() || close_when_stopped(connection, *stop));
  if (ended.index() == 3) co_return Ended{SessionEnd::stopped, {}};
  auto result = std::get<0>(std::move(ended));
  // A stop asked for while the session closed on its own still ends the task.
  if (result && stop->value()) result->how = SessionEnd::stopped;
  co_return result;
}

}  // namespace

net::awaitable<void> run_feed(FeedFsm fsm, std::string url, FeedHandler& handler, std::string_view logger_module,
                              runtime::WatchReceiver* stop) {
  const auto logger = log::module(logger_module);
  const auto subscribe_text = subscribe_message(fsm.symbol());
  const WsLimits limits{fsm.timings().open_timeout, fsm.timings().idle_timeout};
  std::unique_ptr<WsConnection> connection;
  bool first_session = true;

  auto step = fsm.start(check_ws_url(url));
  for (;;) {
    // Carry out what the last event decided: report, log, drop.
    if (step.link) handler.on_link(*step.link);
    if (step.health) handler.on_health(*step.health);
    for (const auto& line : step.logs) logger->log(line.level, line.text);
    if (step.drop_connection) connection.reset();

    switch (step.action) {
      case FeedAction::open: {
        // Connect (resolve, TCP, TLS, upgrade), within the open limit.
        Result<std::unique_ptr<WsConnection>, OpenFailure> opened;
        if (stop != nullptr) {
          auto attempt = co_await (WsConnection::open(url, limits) || stop_changed(*stop));
          if (attempt.index() == 1) co_return;
          opened = std::get<0>(std::move(attempt));
        } else {
          opened = co_await WsConnection::open(url, limits);
        }
        if (!opened) {
          step = fsm.open_failed(opened.error());
        } else {
          connection = *std::move(opened);
          step = fsm.opened();
        }
        break;
      }
      case FeedAction::subscribe: {
        // Subscribe to the symbol.
        const auto sent = co_await connection->send_text(subscribe_text);
        step = sent ? fsm.subscribed(Clock::now()) : fsm.subscribe_failed(sent.error().message);
        break;
      }
      case FeedAction::read: {
        // Read the session until it ends.
        if (!co_await handler.on_subscribed(std::exchange(first_session, false))) co_return;
        auto ended = co_await read_session(fsm, handler, *connection, stop);
        if (!ended) co_return;
        step = fsm.session_ended(ended->how, ended->error);
        break;
      }
      case FeedAction::pause: {
        // Wait before the next attempt.
        if (stop != nullptr) {
          auto waited = co_await (sleep_for(fsm.timings().reconnect_pause) || stop_changed(*stop));
          if (waited.index() == 1) co_return;
        } else {
          co_await sleep_for(fsm.timings().reconnect_pause);
        }
        step = fsm.pause_elapsed();
        break;
      }
      case FeedAction::idle:
        // No attempt can succeed: wait to be stopped or replaced.
        if (stop != nullptr) {
          co_await stop_changed(*stop);
        } else {
          for (;;) co_await sleep_for(std::chrono::hours(24));
        }
        co_return;
      case FeedAction::end:
        co_return;
    }
  }
}

}  // namespace quillmark
