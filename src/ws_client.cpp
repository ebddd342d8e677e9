#include "src/ws_client.hpp"

#include <algorithm>
#include <cctype>
#include <mutex>
#include <stdexcept>
#include <type_traits>
#include <utility>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/connect.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/ssl.hpp>
#include <boost/beast/websocket.hpp>
#include <boost/beast/websocket/ssl.hpp>
#include <boost/system/system_error.hpp>

#include "src/feed_limits.hpp"
#include "src/runtime/notifier.hpp"
#include "src/ws_endpoint.hpp"

namespace quillmark {
namespace {

namespace net = boost::asio;
namespace beast = boost::beast;
namespace websocket = beast::websocket;
namespace ssl = net::ssl;
using tcp = net::ip::tcp;
using boost::system::error_code;

constexpr auto as_value = net::as_tuple(net::use_awaitable);
using Clock = std::chrono::steady_clock;

// The process's TLS client settings: the system's CA store and peer verification.
ssl::context& tls_context() {
  static ssl::context context = [] {
    ssl::context ctx(ssl::context::tls_client);
    set_up_tls_client(ctx);
    return ctx;
  }();
  return context;
}

// Name resolution that a cancelled task can walk away from: getaddrinfo cannot be interrupted, so the
// lookup finishes on its own and its result is dropped, while the waiting task ends at once.
struct Lookup {
  explicit Lookup(const net::any_io_executor& executor) : resolver(executor) {}
  tcp::resolver resolver;
  std::mutex mutex;
  error_code error;
  tcp::resolver::results_type results;
  std::shared_ptr<runtime::Notifier> finished = std::make_shared<runtime::Notifier>();
};

net::awaitable<std::pair<error_code, tcp::resolver::results_type>> resolve(const WsEndpoint& endpoint) {
  auto lookup = std::make_shared<Lookup>(co_await net::this_coro::executor);
  lookup->resolver.async_resolve(endpoint.host, endpoint.port,
                                 [lookup](const error_code& error, tcp::resolver::results_type results) {
                                   {
                                     std::lock_guard lock(lookup->mutex);
                                     lookup->error = error;
                                     lookup->results = std::move(results);
                                   }
                                   lookup->finished->notify();
                                 });
  co_await lookup->finished->wait();  // throws operation_aborted when the task is cancelled
  std::lock_guard lock(lookup->mutex);
  co_return std::pair(lookup->error, lookup->results);
}

// A failed step of opening: the full text for the log line and short words for the page.
OpenFailure failure(std::string error, std::string reason, std::optional<int> http_status = std::nullopt) {
  return OpenFailure{std::move(error), std::move(reason), http_status};
}

OpenFailure timed_out(std::chrono::milliseconds limit) {
  const auto seconds = std::max<long long>(1, std::chrono::duration_cast<std::chrono::seconds>(limit).count());
  return failure("no answer within " + std::to_string(seconds) + "s", "no answer in " + std::to_string(seconds) + "s");
}

// A socket or TLS error as a failure; a timeout of the open limit reads as such.
OpenFailure step_failure(const error_code& error, std::chrono::milliseconds limit) {
  if (error == beast::error::timeout) return timed_out(limit);
  auto text = error.message();
  auto reason = text;
  if (!reason.empty()) reason[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(reason[0])));
  return failure(std::move(text), std::move(reason));
}

OpenFailure resolve_failure(const error_code& error) {
  if (!error || error == net::error::host_not_found || error == net::error::no_data) {
    return failure("could not resolve to any address", "could not resolve to any address");
  }
  return step_failure(error, {});
}

// The handshake failed: the reason, with the HTTP status when the relay answered with one.
OpenFailure handshake_failure(const error_code& error, const websocket::response_type& response,
                              std::chrono::milliseconds limit) {
  if (error == websocket::error::upgrade_declined && response.result_int() != 0) {
    const auto status = static_cast<int>(response.result_int());
    return failure("HTTP error: " + std::to_string(status) + " " + std::string(response.reason()),
                   "HTTP " + std::to_string(status), status);
  }
  return step_failure(error, limit);
}

}  // namespace

// The connection behind a WsConnection, over a plain or a TLS stream.
class WsConnection::Impl {
 public:
  virtual ~Impl() = default;
  virtual net::awaitable<Result<>> send_text(std::string_view text) = 0;
  virtual net::awaitable<Result<Frame>> read() = 0;
  virtual net::awaitable<void> keep_alive() = 0;
  virtual net::awaitable<void> close() = 0;
};

namespace {

// The io_context's own executor: Beast copies the stream's executor for every operation, and a concrete
// executor is copied without the type-erased bookkeeping of an any_io_executor (a tenth of a read's cost).
using IoExecutor = net::io_context::executor_type;
using TcpStream = beast::basic_stream<tcp, IoExecutor>;

// Closes the connection's socket when the task waiting on it is cancelled.
struct CloseSocket {
  TcpStream::socket_type* socket;
  void operator()(net::cancellation_type_t type) const {
    if ((type & (net::cancellation_type::terminal | net::cancellation_type::partial | net::cancellation_type::total)) !=
        net::cancellation_type::none) {
      error_code ignored;
      socket->close(ignored);
    }
  }
};

// Beast's operations get no cancellation slot of their own; the socket is closed instead.
auto unbound() { return net::bind_cancellation_slot(net::cancellation_slot(), as_value); }

template <class Stream>
class StreamConnection final : public WsConnection::Impl {
 public:
  template <class... Args>
  explicit StreamConnection(Args&&... args) : ws_(std::forward<Args>(args)...) {}

  // Connects over TCP (each address in turn), makes the TLS handshake for wss:// and the upgrade, all
  // before `deadline`.
  net::awaitable<Result<void, OpenFailure>> establish(const WsEndpoint& endpoint,
                                                      const tcp::resolver::results_type& addresses,
                                                      Clock::time_point deadline, const WsLimits& limits) {
    // TCP and TLS run under the TCP stream's own deadline.
    auto& tcp_layer = beast::get_lowest_layer(ws_);
    tcp_layer.expires_at(deadline);
    const auto [connect_error, connected] = co_await cancellable(tcp_layer.async_connect(addresses, unbound()));
    (void)connected;
    if (connect_error) co_return step_failure(connect_error, limits.open_timeout);

    if constexpr (std::is_same_v<Stream, beast::ssl_stream<TcpStream>>) {
      auto& tls = ws_.next_layer();
      if (auto expected = expect_tls_peer(tls, endpoint.host); !expected) {
        co_return failure("TLS error: " + expected.error().message, "TLS error");
      }
      const auto [tls_error] = co_await cancellable(tls.async_handshake(ssl::stream_base::client, unbound()));
      if (tls_error) co_return step_failure(tls_error, limits.open_timeout);
    }

    // The upgrade runs under the WebSocket stream's handshake limit (what is left of the deadline); the
    // open connection then keeps the idle limit, with keep-alive pings.
    tcp_layer.expires_never();
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
    if (left <= std::chrono::milliseconds::zero()) co_return timed_out(limits.open_timeout);
    // The idle limit is kept by keep_alive(), not by Beast: Beast re-arms its timer for every message read,
    // which at tens of thousands of messages a second was a fifth of the cost of reading one.
    websocket::stream_base::timeout timeouts{};
    timeouts.handshake_timeout = left;
    timeouts.idle_timeout = websocket::stream_base::none();
    timeouts.keep_alive_pings = false;
    ws_.set_option(timeouts);
    // A message larger than this ends the session (and a new one starts) instead of growing the buffer.
    ws_.read_message_max(limits::frame_bytes);
    idle_timeout_ = limits.idle_timeout;
    // A pong (or the peer's ping) shows the link is alive just as a message does.
    ws_.control_callback([this](websocket::frame_type, beast::string_view) { last_frame_ = Clock::now(); });
    websocket::response_type response;
    const auto [upgrade_error] =
        co_await cancellable(ws_.async_handshake(response, endpoint.host_header, endpoint.target, unbound()));
    if (upgrade_error) co_return handshake_failure(upgrade_error, response, limits.open_timeout);
    co_return Result<void, OpenFailure>();
  }

  net::awaitable<Result<>> send_text(std::string_view text) override {
    ws_.text(true);
    const auto [error, written] =
        co_await cancellable(ws_.async_write(net::buffer(text.data(), text.size()), unbound()));
    (void)written;
    if (error) co_return fail(error.message());
    co_return Result<>();
  }

  net::awaitable<Result<WsConnection::Frame>> read() override {
    using Frame = WsConnection::Frame;
    buffer_.consume(buffer_.size());
    // The steps of cancellable(), written out: this runs once per message, where a coroutine frame more is a
    // measurable share of the ingest cost (two frames were a tenth of it).
    const net::cancellation_state cancellation = co_await net::this_coro::cancellation_state;
    arm_close_on_cancel(cancellation);
    const auto [error, read] = co_await ws_.async_read(buffer_, unbound());
    (void)read;
    throw_if_cancelled(cancellation);
    if (idle_expired_) co_return Frame{Frame::Kind::idle, {}};
    const auto received_at = Clock::now();
    last_frame_ = received_at;
    if (error == websocket::error::closed || error == net::error::eof) co_return Frame{Frame::Kind::closed, {}};
    if (error) co_return fail(error.message());
    const auto data = buffer_.cdata();
    const std::string_view text(static_cast<const char*>(data.data()), data.size());
    co_return Frame{ws_.got_text() ? Frame::Kind::text : Frame::Kind::binary, text, received_at};
  }

  // Half the idle limit after the last frame a ping goes out; the whole limit after it, with not even the
  // pong back, the socket is closed and the pending read reports `idle`. One timer for the whole
  // connection, moved only when it fires: reading a message costs a clock read and nothing more.
  net::awaitable<void> keep_alive() override {
    net::steady_timer timer(co_await net::this_coro::executor);
    last_frame_ = Clock::now();
    for (;;) {
      const Clock::time_point seen = last_frame_;
      timer.expires_at(seen + idle_timeout_ / 2);
      co_await timer.async_wait(net::use_awaitable);
      if (last_frame_ != seen) continue;
      const auto [ping_error] = co_await cancellable(ws_.async_ping({}, unbound()));
      (void)ping_error;  // a link that cannot take a ping ends the read by itself
      timer.expires_at(seen + idle_timeout_);
      co_await timer.async_wait(net::use_awaitable);
      if (last_frame_ != seen) continue;
      idle_expired_ = true;
      error_code ignored;
      beast::get_lowest_layer(ws_).socket().close(ignored);
      // The read ends now; this watch has nothing more to do until it is cancelled with it.
      timer.expires_at(Clock::time_point::max());
      co_await timer.async_wait(net::use_awaitable);
    }
  }

  net::awaitable<void> close() override {
    co_await cancellable(ws_.async_close(websocket::close_code::normal, unbound()));
  }

 private:
  // Runs one of Beast's operations so that cancelling the task ends it: Beast's composed operations can miss
  // a cancellation that arrives between their inner steps, so a cancelled task closes the socket instead,
  // which ends whatever is pending, and the operation's own outcome gives way to operation_aborted.
  template <class T>
  net::awaitable<T> cancellable(net::awaitable<T> operation) {
    const net::cancellation_state cancellation = co_await net::this_coro::cancellation_state;
    arm_close_on_cancel(cancellation);
    auto outcome = co_await std::move(operation);
    throw_if_cancelled(cancellation);
    co_return outcome;
  }

  // Armed before each operation; Asio removes it when the operation completes.

  void arm_close_on_cancel(const net::cancellation_state& state) {
    net::cancellation_slot slot = state.slot();
    if (slot.is_connected()) slot.template emplace<CloseSocket>(CloseSocket{&beast::get_lowest_layer(ws_).socket()});
  }

  static void throw_if_cancelled(const net::cancellation_state& state) {
    if (state.cancelled() != net::cancellation_type::none) {
      throw boost::system::system_error(net::error::operation_aborted);
    }
  }

  websocket::stream<Stream> ws_;
  beast::flat_buffer buffer_;
  std::chrono::milliseconds idle_timeout_{};
  Clock::time_point last_frame_{};  // the last message or control frame read
  bool idle_expired_ = false;       // keep_alive() closed the socket
};

using PlainConnection = StreamConnection<TcpStream>;
using TlsConnection = StreamConnection<beast::ssl_stream<TcpStream>>;

// The io_context executor under a task's executor (a strand of one, or the context's own).
IoExecutor io_executor(net::any_io_executor executor) {
  if (const auto* strand = executor.target<net::strand<net::any_io_executor>>())
    executor = strand->get_inner_executor();
  if (const auto* plain = executor.target<IoExecutor>()) return *plain;
  using Tracked =
      std::decay_t<decltype(net::prefer(std::declval<IoExecutor>(), net::execution::outstanding_work.tracked))>;
  if (const auto* tracked = executor.target<Tracked>())
    return net::prefer(*tracked, net::execution::outstanding_work.untracked);
  throw std::logic_error("the WebSocket client runs on an io_context");
}

using Opened = Result<std::unique_ptr<WsConnection>, OpenFailure>;

template <class Connection, class... Args>
net::awaitable<Opened> establish(const WsEndpoint& endpoint, const tcp::resolver::results_type& addresses,
                                 Clock::time_point deadline, const WsLimits& limits, Args&&... args) {
  auto connection = std::make_unique<Connection>(std::forward<Args>(args)...);
  auto established = co_await connection->establish(endpoint, addresses, deadline, limits);
  if (!established) co_return established.error();
  co_return std::make_unique<WsConnection>(std::move(connection));
}

net::awaitable<void> sleep_until(Clock::time_point deadline) {
  net::steady_timer timer(co_await net::this_coro::executor, deadline);
  co_await timer.async_wait(net::use_awaitable);
}

}  // namespace

WsConnection::WsConnection(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
WsConnection::~WsConnection() = default;

Result<> check_ws_url(std::string_view url) {
  auto parsed = parse_ws_endpoint(url);
  if (!parsed) return parsed.error();
  return {};
}

net::awaitable<Opened> WsConnection::open(std::string url, WsLimits limits) {
  using namespace net::experimental::awaitable_operators;
  const auto deadline = Clock::now() + limits.open_timeout;
  auto parsed = parse_ws_endpoint(url);
  if (!parsed) co_return failure(parsed.error().message, "invalid URL");
  const WsEndpoint endpoint = *std::move(parsed);
  // The stream's own executor is the io_context's, not the task's strand: every completion still runs on
  // the strand (Beast hands each one to the waiting coroutine's executor), but the work tracking Beast does
  // for each read copies neither a strand nor a type-erased executor.
  const IoExecutor executor = io_executor(co_await net::this_coro::executor);

  // Resolve the host name, within the open limit.
  auto resolved = co_await (resolve(endpoint) || sleep_until(deadline));
  if (resolved.index() == 1) co_return timed_out(limits.open_timeout);
  const auto [resolve_error, addresses] = std::get<0>(std::move(resolved));
  if (resolve_error || addresses.empty()) co_return resolve_failure(resolve_error);

  // Connect, secure when asked, upgrade.
  if (endpoint.tls) {
    co_return co_await establish<TlsConnection>(endpoint, addresses, deadline, limits, executor, tls_context());
  }
  co_return co_await establish<PlainConnection>(endpoint, addresses, deadline, limits, executor);
}

net::awaitable<Result<>> WsConnection::send_text(std::string_view text) { return impl_->send_text(text); }
net::awaitable<Result<WsConnection::Frame>> WsConnection::read() { return impl_->read(); }
net::awaitable<void> WsConnection::keep_alive() { return impl_->keep_alive(); }
net::awaitable<void> WsConnection::close() { return impl_->close(); }

}  // namespace quillmark
