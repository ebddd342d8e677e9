/*
 * Drives one WebSocket connection with timed waits, turning whatever a read brings, be it data, a
 * close or an error, into a ProbeFrame. The io_context has no thread of its own: asynchronous work
 * advances only while a caller sits in run_until. A finished read lands in `completed`; read hands
 * it out, while ping moves it to `kept` for a later read. open must succeed before the other calls
 * can exchange anything.
 */
#include "tools/relay-sim/probe_client.hpp"

#include <deque>
#include <optional>
#include <system_error>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/websocket.hpp>

namespace quillmark::relay_sim {
namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace websocket = beast::websocket;
using tcp = asio::ip::tcp;

}  // namespace

struct ProbeClient::Impl {
  asio::io_context ioc{1};
  websocket::stream<beast::tcp_stream> ws{ioc};
  beast::flat_buffer buffer;
  // True from the start of an async_read until its handler has run, which may span several calls.
  bool read_pending = false;
  std::optional<ProbeFrame> completed;
  std::deque<ProbeFrame> kept;
  bool pong_seen = false;

  ProbeFrame frame_from(boost::system::error_code error) {
    ProbeFrame frame;
    // A Close frame came (perhaps followed by the server dropping the connection before our answer
    // reached it): the connection was closed, not broken.
    if (error == websocket::error::closed || (error && ws.reason().code != websocket::close_code::none)) {
      // The reason text is the server's and may be empty.
      frame = {ProbeFrame::Kind::Closed, std::string(ws.reason().reason.c_str())};
    } else if (error) {
      frame = {ProbeFrame::Kind::Error, error.message()};
    } else {
      frame = {ws.got_text() ? ProbeFrame::Kind::Text : ProbeFrame::Kind::Binary,
               beast::buffers_to_string(buffer.data())};
    }
    // async_read appends to the buffer, so without this the next message would begin with the
    // bytes of this one.
    buffer.clear();
    return frame;
  }

  void start_read() {
    // The stream allows one read at a time, and a second result would overwrite an uncollected
    // `completed`.
    if (read_pending || completed) {
      return;
    }
    read_pending = true;
    ws.async_read(buffer, [this](boost::system::error_code error, std::size_t) {
      read_pending = false;
      completed = frame_from(error);
    });
  }

  // Runs the loop until `done` holds or the time is up.
  template <class Done>
  void run_until(Done done, std::chrono::milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    ioc.restart();
    while (!done() && std::chrono::steady_clock::now() < deadline) {
      ioc.run_one_until(deadline);
      // The context stops when it runs out of work, and a stopped one returns at once without
      // running handlers added later.
      if (ioc.stopped()) {
        ioc.restart();
      }
    }
  }
};

ProbeClient::ProbeClient() : impl_(std::make_unique<Impl>()) {}

ProbeClient::~ProbeClient() = default;

int ProbeClient::open(const std::string& host, std::uint16_t port, const std::string& target) {
  tcp::resolver resolver(impl_->ioc);
  beast::get_lowest_layer(impl_->ws).connect(resolver.resolve(host, std::to_string(port)));
  // Beast calls this from within a read operation, so a pong goes unnoticed unless a read is in
  // progress.
  impl_->ws.control_callback([impl = impl_.get()](websocket::frame_type kind, beast::string_view) {
    if (kind == websocket::frame_type::pong) {
      impl->pong_seen = true;
    }
  });
  websocket::response_type response;
  boost::system::error_code error;
  impl_->ws.handshake(response, host + ":" + std::to_string(port), target, error);
  if (error == websocket::error::upgrade_declined) {
    // A refused upgrade is a result, not a failure: a server answering 403 makes open return 403,
    // while other handshake errors throw.
    return response.result_int();
  }
  if (error) {
    throw std::system_error(error, "WebSocket upgrade");
  }
  // A message above 64 MiB makes the read fail, which arrives as an Error frame.
  impl_->ws.read_message_max(64 * 1024 * 1024);
  return 101;
}

void ProbeClient::send_text(std::string_view text) {
  impl_->ws.text(true);
  impl_->ws.write(asio::buffer(text.data(), text.size()));
}

ProbeFrame ProbeClient::read(std::chrono::milliseconds timeout) {
  // Frames set aside by ping arrived earlier, so they go out first to keep the order.
  if (!impl_->kept.empty()) {
    ProbeFrame frame = std::move(impl_->kept.front());
    impl_->kept.pop_front();
    return frame;
  }
  impl_->start_read();
  impl_->run_until([this] { return impl_->completed.has_value(); }, timeout);
  // The read stays pending after a timeout; the next call resumes waiting on it, so a late message
  // is not lost.
  if (!impl_->completed) {
    return {ProbeFrame::Kind::Timeout, {}};
  }
  ProbeFrame frame = std::move(*impl_->completed);
  impl_->completed.reset();
  return frame;
}

// Waits without limit and bypasses `kept` and `completed`; call it only when no timed read is
// still pending.
ProbeFrame ProbeClient::read_blocking() {
  boost::system::error_code error;
  impl_->ws.read(impl_->buffer, error);
  return impl_->frame_from(error);
}

bool ProbeClient::ping(std::chrono::milliseconds timeout) {
  impl_->pong_seen = false;
  bool sent = false;
  impl_->ws.async_ping("probe", [&sent](boost::system::error_code error) { sent = !error; });
  // Pongs are only seen by a pending read; keep one going and set aside what it brings.
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (!impl_->pong_seen && std::chrono::steady_clock::now() < deadline) {
    impl_->start_read();
    impl_->run_until(
        [this] { return impl_->pong_seen || impl_->completed.has_value(); },
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()));
    if (impl_->completed) {
      const bool ended =
          impl_->completed->kind != ProbeFrame::Kind::Text && impl_->completed->kind != ProbeFrame::Kind::Binary;
      impl_->kept.push_back(std::move(*impl_->completed));
      impl_->completed.reset();
      // After a close or an error no pong can follow, so waiting on is pointless; the frame stays
      // in `kept` for read.
      if (ended) {
        break;
      }
    }
  }
  return sent && impl_->pong_seen;
}

void ProbeClient::close() {
  bool closed = false;
  impl_->ws.async_close(websocket::close_code::normal, [&closed](boost::system::error_code) { closed = true; });
  impl_->start_read();
  // Waits for both handlers, at most one second, then drops the socket even if the server never
  // answered the close.
  impl_->run_until([&] { return closed && !impl_->read_pending; }, std::chrono::seconds(1));
  beast::get_lowest_layer(impl_->ws).close();
}

}  // namespace quillmark::relay_sim
