#include "src/ws_client.hpp"

#include <algorithm>
#include <cctype>
#include <mutex>
#include <type_traits>
#include <utility>
#include <variant>

#include <openssl/ssl.h>

#include <boost/asio/as_tuple.hpp>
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
#include <boost/url/parse.hpp>
#include <simdjson.h>

#include "src/log.hpp"
#include "src/runtime/detail/parking.hpp"
#include "src/ws_protocol.hpp"

namespace quillmark {
namespace {

namespace net = boost::asio;
namespace beast = boost::beast;
namespace websocket = beast::websocket;
namespace ssl = net::ssl;
using tcp = net::ip::tcp;
using boost::system::error_code;

constexpr auto as_value = net::as_tuple(net::use_awaitable);

// Where a ws:// or wss:// URL leads.
struct Endpoint {
  bool tls = false;
  std::string host;         // for name resolution and TLS checks (IPv6 without brackets)
  std::string port;         // the URL's, or 80 / 443
  std::string host_header;  // host and explicit port, as written in the URL
  std::string target;       // path and query
};

std::variant<Endpoint, std::string> parse_endpoint(std::string_view url) {
  const auto parsed = boost::urls::parse_uri(url);
  if (!parsed) return "URL error: " + parsed.error().message();
  std::string scheme(parsed->scheme());
  std::ranges::transform(scheme, scheme.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  Endpoint endpoint;
  if (scheme == "wss") {
    endpoint.tls = true;
  } else if (scheme != "ws") {
    return std::string("URL error: URL scheme not supported");
  }
  if (!parsed->has_authority() || parsed->encoded_host().empty()) {
    return std::string("URL error: No host name in the URL");
  }
  endpoint.host = parsed->host_address();
  endpoint.port = parsed->has_port() && !parsed->port().empty() ? std::string(parsed->port())
                                                                 : std::string(endpoint.tls ? "443" : "80");
  endpoint.host_header = std::string(parsed->encoded_host_and_port());
  endpoint.target = parsed->encoded_path().empty() ? std::string("/") : std::string(parsed->encoded_path());
  if (parsed->has_query()) endpoint.target += "?" + std::string(parsed->encoded_query());
  return endpoint;
}

// The process's TLS client settings: the system's CA store and peer verification.
ssl::context& tls_context() {
  static ssl::context context = [] {
    ssl::context ctx(ssl::context::tls_client);
    ctx.set_default_verify_paths();
    ctx.set_verify_mode(ssl::verify_peer);
    return ctx;
  }();
  return context;
}

// Name resolution that a cancelled task can walk away from: getaddrinfo cannot be interrupted, so the
// lookup finishes on its own and its result is dropped, while the waiting task ends at once.
struct Lookup : runtime::detail::Parking<std::monostate> {
  explicit Lookup(const net::any_io_executor& executor) : resolver(executor) {}
  tcp::resolver resolver;
  bool done = false;
  error_code error;
  tcp::resolver::results_type results;
};

net::awaitable<std::pair<error_code, tcp::resolver::results_type>> resolve(const Endpoint& endpoint) {
  auto lookup = std::make_shared<Lookup>(co_await net::this_coro::executor);
  lookup->resolver.async_resolve(endpoint.host, endpoint.port,
                                 [lookup](const error_code& error, tcp::resolver::results_type results) {
                                   std::unique_lock lock(lookup->mutex);
                                   lookup->done = true;
                                   lookup->error = error;
                                   lookup->results = std::move(results);
                                   auto waiting = std::move(lookup->waiting);
                                   lookup->waiting.clear();
                                   lock.unlock();
                                   for (auto& entry : waiting) std::move(entry.waiter).complete({});
                                 });
  const auto [wait_error] = co_await runtime::detail::park<std::monostate>(
      lookup,
      [&](std::optional<std::monostate>& parked) -> std::optional<error_code> {
        if (lookup->done) return error_code{};
        parked.emplace();
        return std::nullopt;
      },
      as_value);
  if (wait_error) throw boost::system::system_error(wait_error);
  std::lock_guard lock(lookup->mutex);
  co_return std::pair(lookup->error, lookup->results);
}

std::string resolve_error_text(const error_code& error) {
  if (error == net::error::host_not_found || error == net::error::no_data) return "could not resolve to any address";
  return error.message();
}

// The handshake failed: the reason, with the HTTP status when the relay answered with one.
std::string handshake_error_text(const error_code& error, const websocket::response_type& response) {
  if (error == websocket::error::upgrade_declined && response.result_int() != 0) {
    return "HTTP error: " + std::to_string(response.result_int()) + " " + std::string(response.reason());
  }
  return error.message();
}

}  // namespace

// The connection behind a WsConnection, over a plain or a TLS stream.
class WsConnection::Impl {
 public:
  virtual ~Impl() = default;
  virtual net::awaitable<std::string> send_text(std::string_view text) = 0;
  virtual net::awaitable<Frame> read() = 0;
  virtual net::awaitable<void> close() = 0;
};

namespace {

// Closes the connection's socket when the task waiting on it is cancelled.
struct CloseSocket {
  tcp::socket* socket;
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

  // Connects over TCP (each address in turn), makes the TLS handshake for wss:// and the upgrade.
  // Returns the error text, empty on success.
  net::awaitable<std::string> establish(const Endpoint& endpoint, const tcp::resolver::results_type& addresses) {
    co_await close_on_cancel();
    const auto [connect_error, connected] = co_await beast::get_lowest_layer(ws_).async_connect(addresses, unbound());
    (void)connected;
    co_await throw_if_cancelled();
    if (connect_error) co_return connect_error.message();

    if constexpr (std::is_same_v<Stream, beast::ssl_stream<beast::tcp_stream>>) {
      auto& tls = ws_.next_layer();
      error_code not_an_address;
      (void)net::ip::make_address(endpoint.host, not_an_address);
      // Server name indication carries names only, never addresses.
      if (not_an_address && !SSL_set_tlsext_host_name(tls.native_handle(), endpoint.host.c_str())) {
        co_return std::string("TLS error: the server name cannot be set");
      }
      tls.set_verify_callback(ssl::host_name_verification(endpoint.host));
      co_await close_on_cancel();
      const auto [tls_error] = co_await tls.async_handshake(ssl::stream_base::client, unbound());
      co_await throw_if_cancelled();
      if (tls_error) co_return tls_error.message();
    }

    websocket::response_type response;
    co_await close_on_cancel();
    const auto [upgrade_error] = co_await ws_.async_handshake(response, endpoint.host_header, endpoint.target, unbound());
    co_await throw_if_cancelled();
    if (upgrade_error) co_return handshake_error_text(upgrade_error, response);
    co_return std::string();
  }

  net::awaitable<std::string> send_text(std::string_view text) override {
    ws_.text(true);
    co_await close_on_cancel();
    const auto [error, written] = co_await ws_.async_write(net::buffer(text.data(), text.size()), unbound());
    (void)written;
    co_await throw_if_cancelled();
    co_return error ? error.message() : std::string();
  }

  net::awaitable<WsConnection::Frame> read() override {
    using Frame = WsConnection::Frame;
    buffer_.consume(buffer_.size());
    co_await close_on_cancel();
    const auto [error, read] = co_await ws_.async_read(buffer_, unbound());
    (void)read;
    co_await throw_if_cancelled();
    if (error == websocket::error::closed || error == net::error::eof) co_return Frame{Frame::Kind::closed, {}, {}};
    if (error) co_return Frame{Frame::Kind::error, {}, error.message()};
    const auto data = buffer_.cdata();
    const std::string_view text(static_cast<const char*>(data.data()), data.size());
    co_return Frame{ws_.got_text() ? Frame::Kind::text : Frame::Kind::binary, text, {}};
  }

  net::awaitable<void> close() override {
    co_await close_on_cancel();
    co_await ws_.async_close(websocket::close_code::normal, unbound());
    co_await throw_if_cancelled();
  }

 private:
  // Beast's composed operations can miss a cancellation that arrives between their inner steps, so a
  // cancelled task closes the socket instead, which ends whatever is pending. Armed before each
  // operation; Asio removes it when the operation completes.
  net::awaitable<void> close_on_cancel() {
    const net::cancellation_state state = co_await net::this_coro::cancellation_state;
    net::cancellation_slot slot = state.slot();
    if (slot.is_connected()) slot.template emplace<CloseSocket>(CloseSocket{&beast::get_lowest_layer(ws_).socket()});
  }

  static net::awaitable<void> throw_if_cancelled() {
    const net::cancellation_state state = co_await net::this_coro::cancellation_state;
    if (state.cancelled() != net::cancellation_type::none) {
      throw boost::system::system_error(net::error::operation_aborted);
    }
  }

  websocket::stream<Stream> ws_;
  beast::flat_buffer buffer_;
};

using PlainConnection = StreamConnection<beast::tcp_stream>;
using TlsConnection = StreamConnection<beast::ssl_stream<beast::tcp_stream>>;

template <class Connection, class... Args>
net::awaitable<WsConnection::Opened> establish(const Endpoint& endpoint, const tcp::resolver::results_type& addresses,
                                              Args&&... args) {
  auto connection = std::make_unique<Connection>(std::forward<Args>(args)...);
  auto error = co_await connection->establish(endpoint, addresses);
  if (!error.empty()) {
    co_return WsConnection::Opened{nullptr, std::move(error)};
  }
  co_return WsConnection::Opened{std::make_unique<WsConnection>(std::move(connection)), {}};
}

}  // namespace

WsConnection::WsConnection(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
WsConnection::~WsConnection() = default;

net::awaitable<WsConnection::Opened> WsConnection::open(std::string url) {
  auto parsed = parse_endpoint(url);
  if (auto* error = std::get_if<std::string>(&parsed)) co_return Opened{nullptr, std::move(*error)};
  const auto endpoint = std::get<Endpoint>(std::move(parsed));
  // The stream's own executor is the io_context's, not the task's strand: every completion still runs on
  // the strand (Beast hands each one to the waiting coroutine's executor), but the work tracking Beast does
  // for each read no longer allocates a copy of a type-erased strand.
  auto executor = co_await net::this_coro::executor;
  if (const auto* strand = executor.target<net::strand<net::any_io_executor>>()) executor = strand->get_inner_executor();

  // Resolve the host name.
  const auto [resolve_error, addresses] = co_await resolve(endpoint);
  if (resolve_error || addresses.empty()) co_return Opened{nullptr, resolve_error_text(resolve_error)};

  // Connect, secure when asked, upgrade.
  if (endpoint.tls) co_return co_await establish<TlsConnection>(endpoint, addresses, executor, tls_context());
  co_return co_await establish<PlainConnection>(endpoint, addresses, executor);
}

net::awaitable<std::string> WsConnection::send_text(std::string_view text) { return impl_->send_text(text); }
net::awaitable<WsConnection::Frame> WsConnection::read() { return impl_->read(); }
net::awaitable<void> WsConnection::close() { return impl_->close(); }

namespace {

// The relay's queues, as the subscription task holds them.
struct RelayQueues {
  runtime::Sender<DepthUpdate> depth;
  runtime::Sender<TradeUpdate> trades;
  runtime::Sender<RtVolumeUpdate> volume;
  runtime::Sender<std::optional<CompanyInfo>> info;
};

// What reading goes on to do after one frame.
enum class Next { keep_reading, end_task };

net::awaitable<Next> handle_text(spdlog::logger& logger, simdjson::dom::parser& parser, std::string_view text,
                                 RelayQueues& queues, WsConnection& connection) {
  auto message = decode_relay_message(parser, text);
  if (auto* depth = std::get_if<DepthUpdate>(&message)) {
    const bool sent = co_await queues.depth.send(std::move(*depth));
    if (!sent) {
      logger.debug("Depth receiver dropped");
      co_return Next::end_task;
    }
  } else if (auto* trade = std::get_if<TradeUpdate>(&message)) {
    const bool sent = co_await queues.trades.send(std::move(*trade));
    if (!sent) {
      logger.debug("Trade receiver dropped");
      co_return Next::end_task;
    }
  } else if (auto* volume = std::get_if<RtVolumeUpdate>(&message)) {
    const bool sent = co_await queues.volume.send(*volume);
    if (!sent) {
      logger.debug("RtVolume receiver dropped");
      co_return Next::end_task;
    }
  } else if (auto* info = std::get_if<CompanyInfo>(&message)) {
    // A company-info receiver that is gone does not end the task.
    (void)co_await queues.info.send(std::optional<CompanyInfo>(std::move(*info)));
  } else if (auto* snapshot = std::get_if<SnapshotMessage>(&message)) {
    // Replay as inserts; a depth receiver that is gone stops the replay only.
    for (auto& insert : snapshot->inserts) {
      const bool sent = co_await queues.depth.send(std::move(insert));
      if (!sent) break;
    }
  } else if (std::holds_alternative<PingMessage>(message)) {
    (void)co_await connection.send_text(pong_message());
  } else if (std::holds_alternative<StatusMessage>(message)) {
    logger.debug("L2 WS status message: {}", text);
  } else if (std::holds_alternative<UnknownMessage>(message)) {
    logger.debug("L2 WS unknown message type: {}", text);
  }
  co_return Next::keep_reading;
}

}  // namespace

net::awaitable<void> subscribe(std::string url, std::string symbol, runtime::Sender<DepthUpdate> depth_tx,
                               runtime::Sender<TradeUpdate> trade_tx, runtime::Sender<RtVolumeUpdate> volume_tx,
                               runtime::Sender<std::optional<CompanyInfo>> info_tx,
                               std::chrono::milliseconds reconnect_pause) {
  const auto logger = log::module("quillmark::ws_client");
  const auto masked_url = mask_api_key(url);
  RelayQueues queues{std::move(depth_tx), std::move(trade_tx), std::move(volume_tx), std::move(info_tx)};
  simdjson::dom::parser parser;
  net::steady_timer pause(co_await net::this_coro::executor);
  auto wait_before_retry = [&]() -> net::awaitable<void> {
    pause.expires_after(reconnect_pause);
    co_await pause.async_wait(net::use_awaitable);
  };

  for (;;) {
    // Connect.
    auto opened = co_await WsConnection::open(url);
    if (!opened.connection) {
      logger->warn("L2 WS connect failed ({}): {}", masked_url, opened.error);
      logger->info("L2 WS disconnected, reconnecting in 5s...");
      co_await wait_before_retry();
      continue;
    }
    auto& connection = *opened.connection;

    // Subscribe; on failure the connection stays open through the pause.
    const auto subscribe_error = co_await connection.send_text(subscribe_message(symbol));
    if (!subscribe_error.empty()) {
      logger->warn("L2 WS subscribe send failed: {}", subscribe_error);
      co_await wait_before_retry();
      continue;
    }
    logger->info("L2 WS connected, subscribed to {}", symbol);

    // Read, one message at a time: a full queue holds up reading instead of losing records.
    for (bool reading = true; reading;) {
      const auto frame = co_await connection.read();
      switch (frame.kind) {
        case WsConnection::Frame::Kind::text:
        {
          const auto next = co_await handle_text(*logger, parser, frame.data, queues, connection);
          if (next == Next::end_task) co_return;
          break;
        }
        case WsConnection::Frame::Kind::binary:
          break;
        case WsConnection::Frame::Kind::closed:
          reading = false;
          break;
        case WsConnection::Frame::Kind::error:
          logger->error("L2 WS error: {}", frame.error);
          reading = false;
          break;
      }
    }

    // The connection has ended: drop it and try again after the pause.
    opened.connection.reset();
    logger->info("L2 WS disconnected, reconnecting in 5s...");
    co_await wait_before_retry();
  }
}

}  // namespace quillmark
