/*
 * Runs a scriptable WebSocket server on a loopback port for tests of a client. One background
 * thread runs the io_context, where a coroutine accepts connections and another serves each of
 * them according to the mode in force when it was accepted. Tests act from their own thread:
 * sending posts items to a per-connection queue that a single writer drains, and observing reads
 * counters and lists guarded by one mutex. Each change to those observed fields wakes the waiting
 * calls. Connections are addressed by index in the order they were accepted.
 */
#include "tests/support/ws_server.hpp"

#include <condition_variable>
#include <deque>
#include <mutex>
#include <optional>
#include <thread>
#include <variant>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket.hpp>

namespace quillmark::test {
namespace {

namespace net = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;
using tcp = net::ip::tcp;
// Errors come back as a value in the result tuple instead of an exception, so each coroutine can
// end in an orderly way when its socket closes.
constexpr auto as_value = net::as_tuple(net::use_awaitable);

struct Text {
  std::string data;
};
struct Binary {
  std::string data;
};
struct Ping {
  std::string payload;
};
// Close performs the WebSocket closing handshake, while Drop cuts the TCP socket without one.
struct Close {};
struct Drop {};
using Outgoing = std::variant<Text, Binary, Ping, Close, Drop>;

// One accepted connection. Server-thread state and test-visible state (under the server's mutex).
struct Connection {
  // Server thread only.
  std::optional<websocket::stream<beast::tcp_stream>> ws;
  std::optional<beast::tcp_stream> raw;  // a connection that never upgrades
  std::deque<Outgoing> outgoing;         // written only once the upgrade has completed
  bool accepted = false;
  // True while write_loop runs. Beast allows only one write at a time on a stream, so a second
  // writer must not start.
  bool writing = false;

  // Under the server's mutex.
  std::string target;
  std::vector<std::string> texts;
  std::vector<std::string> pongs;
  std::size_t pings = 0;
  bool upgraded = false;
  bool ended = false;
  // Text frames queued whose write hasn't finished yet; other kinds of item aren't counted.
  std::size_t unsent = 0;
};

}  // namespace

struct WsServer::Impl {
  mutable std::mutex mutex;
  mutable std::condition_variable changed;
  std::vector<std::shared_ptr<Connection>> connections;
  ServerMode mode = ServerMode::accept;

  // Destroyed before the state above (reverse order), so pending coroutines go while it still exists.
  net::io_context context;
  // Port 0 lets the system pick a free port, which port() reads back. The acceptor listens as soon
  // as it is built, so a client can connect even before the thread runs.
  tcp::acceptor acceptor{context, tcp::endpoint(net::ip::make_address("127.0.0.1"), 0)};
  std::thread thread;

  // Changes the test-visible fields under the mutex and wakes the waiters afterwards. A change
  // made without it could leave a wait_for_ call asleep until its timeout.
  template <class F>
  void update(const std::shared_ptr<Connection>& connection, F change) {
    {
      std::lock_guard lock(mutex);
      change(*connection);
    }
    changed.notify_all();
  }

  template <class Pred>
  bool wait(std::chrono::milliseconds timeout, Pred pred) const {
    // The predicate runs with the mutex held and the mutex isn't recursive, so a predicate must
    // read `connections` directly. Calling at() or another locking method from it would deadlock.
    std::unique_lock lock(mutex);
    return changed.wait_for(lock, timeout, [&] { return pred(); });
  }

  std::shared_ptr<Connection> at(std::size_t index) const {
    std::lock_guard lock(mutex);
    // The returned shared_ptr keeps the connection alive after the lock is released; an index not
    // yet accepted gives null.
    return index < connections.size() ? connections[index] : nullptr;
  }

  net::awaitable<void> accept_loop() {
    for (;;) {
      auto [error, socket] = co_await acceptor.async_accept(as_value);
      // Closing the acceptor ends the loop here.
      if (error) co_return;
      auto connection = std::make_shared<Connection>();
      ServerMode current;
      {
        std::lock_guard lock(mutex);
        connections.push_back(connection);
        // The mode is fixed at accept time, so a later set_mode affects only connections accepted
        // after it.
        current = mode;
      }
      changed.notify_all();
      net::co_spawn(context, serve(connection, std::move(socket), current), net::detached);
    }
  }

  // Reads the upgrade request as plain HTTP first, so that the target can be recorded and a
  // refusal can be sent as an ordinary response. Only then is the stream handed to the WebSocket
  // layer, which completes the handshake from the request already read.
  net::awaitable<void> serve(std::shared_ptr<Connection> connection, tcp::socket socket, ServerMode current) {
    // The stream lives in the connection from the start, so shutting the server down can always close it.
    connection->raw.emplace(std::move(socket));
    auto& stream = *connection->raw;
    if (current == ServerMode::silent) {
      // Hold the connection open, read and discard, never answer.
      char sink[512];
      for (;;) {
        auto [error, n] = co_await stream.async_read_some(net::buffer(sink), as_value);
        if (error) break;
      }
      update(connection, [](Connection& c) { c.ended = true; });
      co_return;
    }

    beast::flat_buffer buffer;
    http::request<http::string_body> request;
    if (auto [error, n] = co_await http::async_read(stream, buffer, request, as_value); error) {
      update(connection, [](Connection& c) { c.ended = true; });
      co_return;
    }
    update(connection, [&](Connection& c) { c.target = std::string(request.target()); });

    if (current == ServerMode::refuse) {
      http::response<http::string_body> response{http::status::unauthorized, request.version()};
      response.body() = "invalid api key";
      response.prepare_payload();
      co_await http::async_write(stream, response, as_value);
      beast::error_code ignored;
      stream.socket().shutdown(tcp::socket::shutdown_both, ignored);
      update(connection, [](Connection& c) { c.ended = true; });
      co_return;
    }

    // From here on `stream` must not be used, since it refers to the optional that is reset next.
    // Nothing suspends between the two steps, so the shutdown handler on this thread can't run
    // halfway through the move.
    connection->ws.emplace(std::move(stream));
    connection->raw.reset();
    auto& ws = *connection->ws;
    // The callback is stored in the stream, which the connection owns. A shared_ptr in it would
    // form a cycle and keep the connection from being freed.
    ws.control_callback(
        [this, weak = std::weak_ptr<Connection>(connection)](websocket::frame_type kind, beast::string_view payload) {
          auto strong = weak.lock();
          if (strong && kind == websocket::frame_type::pong) {
            update(strong, [&](Connection& c) { c.pongs.emplace_back(payload); });
          }
        });
    if (auto [error] = co_await ws.async_accept(request, as_value); error) {
      update(connection, [](Connection& c) { c.ended = true; });
      co_return;
    }
    update(connection, [](Connection& c) { c.upgraded = true; });
    connection->accepted = true;
    // Starts sending whatever the test queued before the upgrade was complete.
    start_writing(connection);
    if (current == ServerMode::deaf) {
      co_await read_raw_frames(connection);
      co_return;
    }

    beast::flat_buffer frames;
    for (;;) {
      auto [error, n] = co_await ws.async_read(frames, as_value);
      if (error) break;
      // Only text is kept; binary messages are read and thrown away.
      if (ws.got_text()) {
        std::string text = beast::buffers_to_string(frames.cdata());
        update(connection, [&](Connection& c) { c.texts.push_back(std::move(text)); });
      }
      // async_read appends to the buffer, so without this the next message would begin with the
      // previous one.
      frames.consume(frames.size());
    }
    update(connection, [](Connection& c) { c.ended = true; });
  }

  // Reads the client's frames off the socket itself, so nothing is answered; counts its pings.
  net::awaitable<void> read_raw_frames(std::shared_ptr<Connection> connection) {
    auto& socket = beast::get_lowest_layer(*connection->ws).socket();
    std::vector<unsigned char> bytes;
    unsigned char chunk[4096];
    for (;;) {
      auto [error, n] = co_await socket.async_read_some(net::buffer(chunk), as_value);
      if (error) break;
      // A read may end in the middle of a frame or bring several at once, so bytes are gathered
      // here and only complete frames are taken off the front.
      bytes.insert(bytes.end(), chunk, chunk + n);
      // Client frames: opcode byte, masked length (7 bits, or 16/64 more), 4 mask bytes, payload.
      for (;;) {
        if (bytes.size() < 2) break;
        // The top bit is the mask flag. For a 5-byte payload the second byte is 0x85, which gives
        // length 5 and a total of 2 + 4 + 5 = 11 bytes.
        std::size_t length = bytes[1] & 0x7f;
        std::size_t header = 2;
        if (length == 126) {
          if (bytes.size() < 4) break;
          // Big-endian: a payload of 300 bytes arrives as 0x01 0x2C, so 1 * 256 + 44 = 300, and
          // the whole frame takes 4 + 4 + 300 = 308 bytes.
          length = (std::size_t{bytes[2]} << 8) | bytes[3];
          header = 4;
        } else if (length == 127) {
          if (bytes.size() < 10) break;
          length = 0;
          for (int i = 2; i < 10; ++i) length = (length << 8) | bytes[static_cast<std::size_t>(i)];
          header = 10;
        }
        const std::size_t total = header + 4 + length;
        if (bytes.size() < total) break;
        // The low four bits are the opcode, and 9 is a ping. Other frames are skipped over.
        if ((bytes[0] & 0x0f) == 0x9) update(connection, [](Connection& c) { ++c.pings; });
        bytes.erase(bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(total));
      }
    }
    update(connection, [](Connection& c) { c.ended = true; });
  }

  // Items queued while a write is pending are picked up by this same loop. There is no suspension
  // between finding the queue empty and clearing `writing`, so no item can slip in between and be
  // left without a writer.
  net::awaitable<void> write_loop(std::shared_ptr<Connection> connection) {
    while (!connection->outgoing.empty()) {
      auto next = std::move(connection->outgoing.front());
      connection->outgoing.pop_front();
      if (std::holds_alternative<Drop>(next)) {
        beast::error_code ignored;
        if (connection->ws) beast::get_lowest_layer(*connection->ws).socket().close(ignored);
        if (connection->raw) connection->raw->socket().close(ignored);
        continue;
      }
      // Without a WebSocket only a Drop has an effect; anything else is discarded.
      if (!connection->ws) continue;
      auto& ws = *connection->ws;
      if (auto* text = std::get_if<Text>(&next)) {
        ws.text(true);
        co_await ws.async_write(net::buffer(text->data), as_value);
        // Lowered once the write has ended, whether it succeeded or not, so a broken connection
        // doesn't hold the count up.
        update(connection, [](Connection& c) { --c.unsent; });
      } else if (auto* binary = std::get_if<Binary>(&next)) {
        ws.binary(true);
        co_await ws.async_write(net::buffer(binary->data), as_value);
      } else if (auto* ping = std::get_if<Ping>(&next)) {
        // A ping is a control frame, so its payload may have at most 125 bytes. It is passed as a
        // C string and ends at the first zero byte.
        co_await ws.async_ping(websocket::ping_data(ping->payload.c_str()), as_value);
      } else if (std::holds_alternative<Close>(next)) {
        co_await ws.async_close(websocket::close_code::normal, as_value);
      }
    }
    connection->writing = false;
  }

  void enqueue(std::size_t index, std::vector<Outgoing> items) {
    auto connection = at(index);
    if (!connection) return;
    std::size_t texts = 0;
    for (const auto& item : items) texts += std::holds_alternative<Text>(item) ? 1 : 0;
    // Raised before posting, so that unsent() called right after send_texts already includes the
    // new frames.
    update(connection, [&](Connection& c) { c.unsent += texts; });
    // The queue has no lock and belongs to the server thread, so the items are moved over there.
    // The captured shared_ptr keeps the connection alive until the handler runs.
    net::post(context, [this, connection, items = std::move(items)]() mutable {
      for (auto& item : items) connection->outgoing.push_back(std::move(item));
      start_writing(connection);
    });
  }

  // One writer per connection, and none before the upgrade response has gone out.
  void start_writing(const std::shared_ptr<Connection>& connection) {
    // A Drop at the front may go ahead without an upgrade, which is how a silent connection can be
    // cut.
    const bool can_drop = !connection->outgoing.empty() && std::holds_alternative<Drop>(connection->outgoing.front());
    if (connection->writing || connection->outgoing.empty() || !(connection->accepted || can_drop)) return;
    connection->writing = true;
    net::co_spawn(context, write_loop(connection), net::detached);
  }
};

WsServer::WsServer() : impl_(std::make_unique<Impl>()) {
  // Spawned before the thread starts, so run() finds work and doesn't return at once.
  net::co_spawn(impl_->context, impl_->accept_loop(), net::detached);
  impl_->thread = std::thread([impl = impl_.get()] { impl->context.run(); });
}

WsServer::~WsServer() {
  // Close everything on the server's thread and let its coroutines finish, so that no stream outlives
  // the io_context it belongs to.
  net::post(impl_->context, [impl = impl_.get()] {
    beast::error_code ignored;
    impl->acceptor.close(ignored);
    std::lock_guard lock(impl->mutex);
    for (const auto& connection : impl->connections) {
      if (connection->ws) beast::get_lowest_layer(*connection->ws).socket().close(ignored);
      if (connection->raw) connection->raw->socket().close(ignored);
    }
  });
  // With the sockets closed, each pending operation fails, the coroutines finish and run() returns
  // for lack of work.
  impl_->thread.join();
  // Members are destroyed in reverse order, so the context would go before this list. Clearing it
  // first destroys the streams while their context still exists.
  impl_->connections.clear();
}

std::string WsServer::url(const std::string& path) const { return "ws://127.0.0.1:" + std::to_string(port()) + path; }

std::uint16_t WsServer::port() const { return impl_->acceptor.local_endpoint().port(); }

void WsServer::set_mode(ServerMode mode) {
  std::lock_guard lock(impl_->mutex);
  impl_->mode = mode;
}

std::size_t WsServer::connection_count() const {
  std::lock_guard lock(impl_->mutex);
  return impl_->connections.size();
}

// Looks at the connection numbered `count`, which must be at least 1: for 2 it checks index 1.
// What counts as ready depends on the server's current mode, so changing the mode while
// connections are open changes the condition too.
bool WsServer::wait_for_connections(std::size_t count, std::chrono::milliseconds timeout) const {
  return impl_->wait(timeout, [&] {
    if (impl_->connections.size() < count) return false;
    const auto& c = *impl_->connections[count - 1];
    switch (impl_->mode) {
      case ServerMode::accept:
      case ServerMode::deaf: return c.upgraded || c.ended;
      // The target is set once the request has been read, which may be before the refusal has gone
      // out.
      case ServerMode::refuse: return !c.target.empty() || c.ended;
      case ServerMode::silent: return true;
    }
    return true;
  });
}

std::string WsServer::target(std::size_t index) const {
  // at() takes the same mutex, so it has to be called before the lock below.
  auto c = impl_->at(index);
  std::lock_guard lock(impl_->mutex);
  return c ? c->target : std::string();
}

std::vector<std::string> WsServer::texts(std::size_t index) const {
  auto c = impl_->at(index);
  std::lock_guard lock(impl_->mutex);
  return c ? c->texts : std::vector<std::string>{};
}

bool WsServer::wait_for_texts(std::size_t index, std::size_t count, std::chrono::milliseconds timeout) const {
  return impl_->wait(
      timeout, [&] { return index < impl_->connections.size() && impl_->connections[index]->texts.size() >= count; });
}

std::vector<std::string> WsServer::pongs(std::size_t index) const {
  auto c = impl_->at(index);
  std::lock_guard lock(impl_->mutex);
  return c ? c->pongs : std::vector<std::string>{};
}

bool WsServer::wait_for_pongs(std::size_t index, std::size_t count, std::chrono::milliseconds timeout) const {
  return impl_->wait(
      timeout, [&] { return index < impl_->connections.size() && impl_->connections[index]->pongs.size() >= count; });
}

std::size_t WsServer::pings(std::size_t index) const {
  auto c = impl_->at(index);
  std::lock_guard lock(impl_->mutex);
  return c ? c->pings : 0;
}

bool WsServer::wait_for_pings(std::size_t index, std::size_t count, std::chrono::milliseconds timeout) const {
  return impl_->wait(timeout,
                     [&] { return index < impl_->connections.size() && impl_->connections[index]->pings >= count; });
}

bool WsServer::ended(std::size_t index) const {
  auto c = impl_->at(index);
  std::lock_guard lock(impl_->mutex);
  // An index without a connection counts as not ended.
  return c && c->ended;
}

bool WsServer::wait_for_end(std::size_t index, std::chrono::milliseconds timeout) const {
  return impl_->wait(timeout, [&] { return index < impl_->connections.size() && impl_->connections[index]->ended; });
}

std::size_t WsServer::live_connections() const {
  std::lock_guard lock(impl_->mutex);
  std::size_t live = 0;
  // Silent and refused connections never upgrade, so they are never live.
  for (const auto& c : impl_->connections) live += (c->upgraded && !c->ended) ? 1 : 0;
  return live;
}

void WsServer::send_texts(std::size_t index, std::vector<std::string> frames) {
  std::vector<Outgoing> items;
  items.reserve(frames.size());
  for (auto& frame : frames) items.emplace_back(Text{std::move(frame)});
  // Queued as one batch, so items from another call can't come between these frames.
  impl_->enqueue(index, std::move(items));
}

void WsServer::send_binary(std::size_t index, std::string data) { impl_->enqueue(index, {Binary{std::move(data)}}); }
void WsServer::send_ping(std::size_t index, std::string payload) { impl_->enqueue(index, {Ping{std::move(payload)}}); }
// Close and Drop wait their turn in the queue, so frames queued earlier are written first.
void WsServer::close(std::size_t index) { impl_->enqueue(index, {Close{}}); }
void WsServer::drop(std::size_t index) { impl_->enqueue(index, {Drop{}}); }

std::size_t WsServer::unsent(std::size_t index) const {
  auto c = impl_->at(index);
  std::lock_guard lock(impl_->mutex);
  return c ? c->unsent : 0;
}

}  // namespace quillmark::test
