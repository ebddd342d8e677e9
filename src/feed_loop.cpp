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
      case WsConnection::Frame::Kind::closed: co_return Ended{SessionEnd::closed, {}};
      case WsConnection::Frame::Kind::idle: co_return Ended{SessionEnd::no_data, {}};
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

// One subscribed session, read to its end.
net::awaitable<std::optional<Ended>> read_session(FeedFsm& fsm, FeedHandler& handler, WsConnection& connection) {
  auto ended =
      co_await (read_messages(fsm, handler, connection) || watch_silence(fsm, handler) || connection.keep_alive());
  co_return std::get<0>(std::move(ended));
}

}  // namespace

net::awaitable<void> run_feed(FeedFsm fsm, std::string url, FeedHandler& handler, std::string_view logger_module) {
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
        auto opened = co_await WsConnection::open(url, limits);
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
        auto ended = co_await read_session(fsm, handler, *connection);
        if (!ended) co_return;
        step = fsm.session_ended(ended->how, ended->error);
        break;
      }
      case FeedAction::pause: {
        // Wait before the next attempt.
        co_await sleep_for(fsm.timings().reconnect_pause);
        step = fsm.pause_elapsed();
        break;
      }
      case FeedAction::idle:
        // No attempt can succeed: wait to be cancelled (the connection stopped or replaced).
        for (;;) co_await sleep_for(std::chrono::hours(24));
      case FeedAction::end: co_return;
    }
  }
}

}  // namespace quillmark
