#include "tools/relay-sim/server.hpp"

#include <algorithm>
#include <chrono>
#include <ctime>
#include <deque>
#include <functional>
#include <set>
#include <stdexcept>

#include <boost/asio/any_completion_handler.hpp>
#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/ssl.hpp>
#include <boost/beast/websocket.hpp>
#include <boost/beast/websocket/ssl.hpp>
#include <boost/url/parse.hpp>
#include <boost/url/url.hpp>
#include <spdlog/spdlog.h>

#include "src/ws_endpoint.hpp"
#include "src/ws_protocol.hpp"
#include "tools/relay-sim/access.hpp"
#include "tools/relay-sim/encode.hpp"
#include "tools/relay-sim/recording.hpp"
#include "tools/relay-sim/write_times.hpp"

namespace quillmark::relay_sim {
namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;
using tcp = asio::ip::tcp;
using asio::awaitable;
using Clock = std::chrono::steady_clock;

constexpr auto nothrow = asio::as_tuple(asio::use_awaitable);
using boost::system::error_code;

/// The socket under a WebSocket stream, with its writes gathered: a frame written goes into a buffer
/// and counts as written at once; the buffer goes out in one system call when the writer flushes
/// (before it waits for the next frame), when it passes 64 KiB, or a millisecond after the first
/// byte went in (so the stream's own control frames never linger). At high rates this sends
/// hundreds of frames per call instead of one. Writers are held back while 256 KiB wait, so a
/// slow reader still slows the writer. Reads pass straight through.
///
/// It can also tell when records went to the socket: the writer counts a frame's records once the
/// frame is written (count_records), and the stream reports the running total once the bytes up to the
/// end of that frame have gone out, with the wall clock taken just before the system call that carried
/// the last of them was made (the first of them, when the socket took the bytes in several calls).
class CorkedStream {
 public:
  using executor_type = beast::tcp_stream::executor_type;
  using next_layer_type = beast::tcp_stream;

  explicit CorkedStream(tcp::socket socket) : state_(std::make_shared<State>(std::move(socket))) {}
  ~CorkedStream() {
    // The connection is over: what is still gathered or on its way is dropped.
    if (state_) {
      error_code ignored;
      state_->records_sent = nullptr;
      state_->timer.cancel();
      state_->stream.socket().close(ignored);
    }
  }
  CorkedStream(CorkedStream&&) = default;

  executor_type get_executor() noexcept { return state_->stream.get_executor(); }
  next_layer_type& next_layer() { return state_->stream; }
  [[nodiscard]] const next_layer_type& next_layer() const { return state_->stream; }

  template <class Buffers, class Token>
  auto async_read_some(const Buffers& buffers, Token&& token) {
    return state_->stream.async_read_some(buffers, std::forward<Token>(token));
  }

  template <class Buffers, class Token>
  auto async_write_some(const Buffers& buffers, Token&& token) {
    return asio::async_initiate<Token, void(error_code, std::size_t)>(
        [state = state_](auto handler, const Buffers& data) {
          const std::size_t size = beast::buffer_bytes(data);
          if (state->error) {
            asio::post(state->stream.get_executor(),
                       beast::bind_front_handler(std::move(handler), state->error, std::size_t{0}));
            return;
          }
          const std::size_t old_size = state->pending.size();
          state->pending.resize(old_size + size);
          asio::buffer_copy(asio::buffer(state->pending.data() + old_size, size), data);
          state->taken += size;
          if (state->pending.size() >= flush_bytes) {
            flush(state);
          } else {
            arm_timer(state);
          }
          if (state->pending.size() + state->in_flight.size() > hold_bytes) {
            state->held = std::make_unique<HeldWriterOf<decltype(handler)>>(std::move(handler));
            state->held_bytes = size;
            return;
          }
          asio::post(state->stream.get_executor(), beast::bind_front_handler(std::move(handler), error_code{}, size));
        },
        token, buffers);
  }

  /// Sends what has gathered now.
  void flush() { flush(state_); }

  /// Where count_records totals go, with the wall clock when their last byte was written to the socket.
  using RecordsSent = std::function<void(std::uint64_t total, std::chrono::system_clock::time_point at)>;
  void on_records_sent(RecordsSent report) { state_->records_sent = std::move(report); }

  /// Everything written so far carries `total` records: reported once it has all gone to the socket,
  /// or at once when it already has (with the time of the write that carried it).
  void count_records(std::uint64_t total) {
    State& state = *state_;
    if (!state.records_sent) {
      return;
    }
    if (state.taken > state.sent) {
      state.marks.emplace_back(state.taken, total);
      return;
    }
    // Gone out before the writer came back (a large gathering goes out from inside the write): the
    // write that carried its last byte is among the last few.
    auto write =
        std::find_if(state.writes.begin(), state.writes.end(), [&](const auto& w) { return w.first >= state.taken; });
    state.records_sent(total, write != state.writes.end() ? write->second : std::chrono::system_clock::now());
  }

  /// Completes once everything written so far has gone out (or failed).
  template <class Handler>
  void when_flushed(Handler&& handler) {
    flush(state_);
    if (!state_->flushing) {
      asio::post(state_->stream.get_executor(), std::forward<Handler>(handler));
      return;
    }
    state_->waiters.emplace_back(std::forward<Handler>(handler));
  }

 private:
  static constexpr std::size_t flush_bytes = 64 * 1024;
  static constexpr std::size_t hold_bytes = 256 * 1024;

  // A writer held back until the gathered bytes have gone out. Its own small type erasure: Asio 1.81's
  // any_completion_handler wraps itself once more on every hold, and after some seconds of a slow reader
  // the nested wrappers overflow the stack when the writer is finally resumed.
  struct HeldWriter {
    virtual ~HeldWriter() = default;
    virtual void resume(const asio::any_io_executor& executor, error_code error, std::size_t written) = 0;
  };
  template <class Handler>
  struct HeldWriterOf final : HeldWriter {
    explicit HeldWriterOf(Handler h) : handler(std::move(h)) {}
    // Posted, not called: the writer goes on from a fresh stack.
    void resume(const asio::any_io_executor& executor, error_code error, std::size_t written) override {
      asio::post(executor, beast::bind_front_handler(std::move(handler), error, written));
    }
    Handler handler;
  };

  // Shared with the pending operations, which may finish after the stream is gone.
  struct State {
    explicit State(tcp::socket socket) : stream(std::move(socket)), timer(stream.get_executor()) {}
    beast::tcp_stream stream;
    asio::steady_timer timer;
    bool timer_armed = false;
    std::string pending;
    std::string in_flight;
    bool flushing = false;
    error_code error;
    std::unique_ptr<HeldWriter> held;  // a writer held back
    std::size_t held_bytes = 0;
    std::vector<asio::any_completion_handler<void()>> waiters;
    // Record counting: bytes taken from the writer and bytes the socket has taken, since the start;
    // (bytes taken, records) marks not yet reported; (bytes sent, time) of the last few writes.
    std::uint64_t taken = 0;
    std::uint64_t sent = 0;
    std::deque<std::pair<std::uint64_t, std::uint64_t>> marks;
    std::deque<std::pair<std::uint64_t, std::chrono::system_clock::time_point>> writes;
    RecordsSent records_sent;
  };

  // A write begun at `at` has gone out: the marks it completes are reported, the latest total of them, once.
  static void report_sent(State& state, std::chrono::system_clock::time_point at) {
    if (!state.records_sent) {
      return;
    }
    state.writes.emplace_back(state.sent, at);
    if (state.writes.size() > 8) {
      state.writes.pop_front();
    }
    if (state.marks.empty() || state.marks.front().first > state.sent) {
      return;
    }
    std::uint64_t total = 0;
    while (!state.marks.empty() && state.marks.front().first <= state.sent) {
      total = state.marks.front().second;
      state.marks.pop_front();
    }
    state.records_sent(total, at);
  }

  static void flush(const std::shared_ptr<State>& state) {
    if (state->flushing || state->pending.empty() || state->error) {
      return;
    }
    state->flushing = true;
    state->in_flight.swap(state->pending);
    const auto at = std::chrono::system_clock::now();
    asio::async_write(
        state->stream.socket(), asio::buffer(state->in_flight), [state, at](error_code error, std::size_t written) {
          state->flushing = false;
          state->in_flight.clear();
          if (error) {
            state->error = error;
            state->pending.clear();
          } else {
            state->sent += written;
            report_sent(*state, at);
          }
          if (auto held = std::move(state->held)) {
            held->resume(state->stream.get_executor(), state->error, state->error ? std::size_t{0} : state->held_bytes);
          }
          // More gathered meanwhile: send it now only when there is plenty (or someone waits for it);
          // otherwise let it gather until the timer, so small writes do not go out one by one.
          if (!state->pending.empty() && !state->error) {
            if (state->pending.size() >= flush_bytes || !state->waiters.empty()) {
              flush(state);
              return;
            }
            arm_timer(state);
          }
          if (!state->flushing && state->pending.empty()) {
            auto waiters = std::move(state->waiters);
            state->waiters.clear();
            for (auto& waiter : waiters) {
              std::move(waiter)();
            }
          }
        });
  }

  static void arm_timer(const std::shared_ptr<State>& state) {
    if (state->timer_armed) {
      return;
    }
    state->timer_armed = true;
    state->timer.expires_after(std::chrono::milliseconds(1));
    state->timer.async_wait([state](error_code) {
      state->timer_armed = false;
      flush(state);
    });
  }

  std::shared_ptr<State> state_;
};

// The WebSocket close handshake ends with a teardown of the layer below; what is still gathered
// (the close frame itself) goes out first.
template <class Handler>
void async_teardown(beast::role_type role, CorkedStream& stream, Handler&& handler) {
  stream.when_flushed([role, &stream, handler = std::forward<Handler>(handler)]() mutable {
    async_teardown(role, stream.next_layer(), std::move(handler));
  });
}

/// One frame of a paced source and the feed time it is due at.
struct TimedFrame {
  double at = 0.0;
  std::string text;
  std::uint64_t depth_records = 0;  // depth rows the frame carries, for the closing log line
  std::uint64_t trades = 0;         // prints the frame carries, for the closing log line
};

/// Where a subscription's frames come from when no upstream service is relayed.
class FrameSource {
 public:
  virtual ~FrameSource() = default;
  /// The next frame, or nothing when the source has run out.
  virtual std::optional<TimedFrame> next() = 0;
};

class L2Source final : public FrameSource {
 public:
  L2Source(const std::string& symbol, std::uint64_t seed, const L2Settings& settings)
      : feed_(symbol, seed, settings), symbol_json_(json_string(symbol)) {}

  std::optional<TimedFrame> next() override {
    TimedEvent event = feed_.next();
    std::uint64_t rows = 0;
    if (const auto* snapshot = std::get_if<SnapshotEvent>(&event.event)) {
      rows = snapshot->bids.size() + snapshot->asks.size();
    } else if (std::holds_alternative<DepthUpdate>(event.event)) {
      rows = 1;
    }
    const std::uint64_t trades = std::holds_alternative<TradeUpdate>(event.event) ? 1 : 0;
    return TimedFrame{event.at, encode_event(event.event, symbol_json_), rows, trades};
  }

 private:
  L2Feed feed_;
  std::string symbol_json_;
};

class LuldSource final : public FrameSource {
 public:
  LuldSource(const std::string& symbol, std::uint64_t seed, const LuldSettings& settings)
      : feed_(symbol, seed, settings) {}

  std::optional<TimedFrame> next() override {
    TimedEvent event = feed_.next();
    return TimedFrame{event.at, encode_event(event.event, ""), 0};
  }

 private:
  LuldFeed feed_;
};

class ReplaySource final : public FrameSource {
 public:
  ReplaySource(std::vector<RecordedFrame> frames, double speed) : frames_(std::move(frames)), speed_(speed) {}

  std::optional<TimedFrame> next() override {
    if (next_ == frames_.size()) {
      return std::nullopt;
    }
    RecordedFrame& frame = frames_[next_++];
    return TimedFrame{frame.t / speed_, std::move(frame.text), 0};
  }

 private:
  std::vector<RecordedFrame> frames_;
  std::size_t next_ = 0;
  double speed_;
};

// Trades are stamped from here: the local clock, in ms after midnight, when the subscription began.
std::int64_t local_clock_ms() {
  const auto now = std::chrono::system_clock::now();
  const std::time_t seconds = std::chrono::system_clock::to_time_t(now);
  std::tm local{};
  localtime_r(&seconds, &local);
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count() % 1000;
  return ((local.tm_hour * 60LL + local.tm_min) * 60LL + local.tm_sec) * 1000LL + ms;
}

std::string_view endpoint_path(Endpoint endpoint) { return endpoint == Endpoint::L2 ? l2_path : luld_path; }

}  // namespace

class Session;

struct RelaySimServer::Impl {
  explicit Impl(ServerOptions options);
  ~Impl() { tearing_down = true; }

  awaitable<void> accept_loop();
  void shutdown();
  [[nodiscard]] std::unique_ptr<FrameSource> source_for(Endpoint endpoint, const std::string& symbol) const;

  // Declared before the io_context: sessions still queued in it when it is destroyed look at these.
  ServerOptions options;
  std::vector<RecordedFrame> recording;
  std::unique_ptr<RecordingWriter> recorder;
  std::unique_ptr<WriteTimesLog> write_times;
  std::set<Session*> sessions;
  bool stopping = false;
  bool tearing_down = false;
  std::uint64_t next_session = 1;
  std::uint64_t next_upstream = 1;
  asio::ssl::context tls{asio::ssl::context::tls_client};
  asio::io_context ioc{1};
  tcp::acceptor acceptor{ioc};
  asio::steady_timer deadline{ioc};
  std::uint16_t bound_port = 0;
};

/// One client connection: its upgrade, its subscription, and the frames sent to it.
class Session : public std::enable_shared_from_this<Session> {
 public:
  Session(RelaySimServer::Impl& server, tcp::socket socket, std::uint64_t id)
      : server_(server),
        id_(id),
        ws_(std::move(socket)),
        timer_(server.ioc),
        faults_(server.options.faults, server.options.seed ^ id) {
    server_.sessions.insert(this);
  }

  ~Session() {
    if (server_.tearing_down) {
      return;
    }
    if (phase_ == Phase::Streaming) {
      spdlog::info("conn {}: {} {} closed after {} frames ({} depth records, {} trades)", id_, path_, symbol_,
                   faults_.frames(), depth_records_, trades_);
      if (server_.write_times && endpoint_ == Endpoint::L2) {
        server_.write_times->flush();
      }
    }
    server_.sessions.erase(this);
    if (server_.stopping && server_.sessions.empty()) {
      server_.deadline.cancel();
    }
  }

  /// The connection from upgrade request to the client's going away.
  static awaitable<void> run(std::shared_ptr<Session> self);
  /// Asks the connection to end: wakes the writer, which closes the WebSocket. Idempotent.
  void request_stop();
  /// Drops the TCP connection at once, for peers that do not answer a close in time.
  void abort() {
    boost::system::error_code ignored;
    beast::get_lowest_layer(ws_).socket().close(ignored);
  }

 private:
  enum class Phase : std::uint8_t { Upgrading, Subscribing, Streaming };

  static awaitable<void> refuse(std::shared_ptr<Session> self, const http::request<http::empty_body>& request,
                                http::status status, std::string body);
  static awaitable<void> stream_frames(std::shared_ptr<Session> self, std::unique_ptr<FrameSource> source);
  static awaitable<void> relay_upstream(std::shared_ptr<Session> self);
  template <class Upstream>
  static awaitable<void> pump(std::shared_ptr<Session> self, std::shared_ptr<Upstream> up, std::string host,
                              std::string target, std::string shown_url);
  template <class Upstream>
  static awaitable<void> write_upstream(std::shared_ptr<Upstream> up, std::string text);
  static awaitable<bool> deliver(std::shared_ptr<Session> self, std::string_view data, bool binary);
  static awaitable<bool> send_one(std::shared_ptr<Session> self, std::string_view data, bool binary);
  static awaitable<void> idle(std::shared_ptr<Session> self);
  static awaitable<void> close(std::shared_ptr<Session> self, websocket::close_reason reason);

  RelaySimServer::Impl& server_;
  std::uint64_t id_;
  websocket::stream<CorkedStream> ws_;
  asio::steady_timer timer_;  // the writer's waits; cancelled to wake it
  FaultPlan faults_;
  Phase phase_ = Phase::Upgrading;
  Endpoint endpoint_ = Endpoint::L2;
  std::string path_;
  std::string symbol_;
  std::string subscribe_text_;
  bool stopping_ = false;
  bool closing_ = false;
  std::uint64_t depth_records_ = 0;
  std::uint64_t trades_ = 0;
  // While relaying: send a client frame upstream, and cut the upstream connection.
  std::function<awaitable<void>(std::string)> write_up_;
  std::function<void()> cancel_up_;
};

void Session::request_stop() {
  if (stopping_) {
    return;
  }
  stopping_ = true;
  timer_.cancel();
  if (cancel_up_) {
    cancel_up_();
  }
  if (phase_ == Phase::Upgrading) {
    beast::get_lowest_layer(ws_).cancel();
  } else if (phase_ == Phase::Subscribing) {
    // No writer yet, so nothing else may be writing: close from here.
    asio::co_spawn(server_.ioc, close(shared_from_this(), websocket::close_code::going_away), asio::detached);
  }
}

awaitable<void> Session::refuse(std::shared_ptr<Session> self, const http::request<http::empty_body>& request,
                                http::status status, std::string body) {
  http::response<http::string_body> response{status, request.version()};
  response.set(http::field::server, "quillmark-relay-sim");
  response.set(http::field::content_type, "text/plain");
  response.keep_alive(false);
  response.body() = std::move(body);
  response.prepare_payload();
  auto& stream = beast::get_lowest_layer(self->ws_);
  co_await http::async_write(stream, response, nothrow);
  boost::system::error_code ignored;
  stream.socket().shutdown(tcp::socket::shutdown_send, ignored);
}

awaitable<void> Session::run(std::shared_ptr<Session> self) {
  auto& server = self->server_;
  // Upgrade: read the request, check the path and the key, accept.
  beast::flat_buffer buffer;
  http::request_parser<http::empty_body> parser;
  beast::get_lowest_layer(self->ws_).expires_after(std::chrono::seconds(10));
  if (auto [error, bytes] = co_await http::async_read(beast::get_lowest_layer(self->ws_), buffer, parser, nothrow);
      error) {
    co_return;
  }
  const auto request = parser.release();
  if (!websocket::is_upgrade(request)) {
    co_await refuse(self, request, http::status::upgrade_required, "this service speaks WebSocket only\n");
    co_return;
  }
  const Admission admission = admit(request.target(), server.options.api_key);
  if (!admission.endpoint) {
    const bool unauthorized = admission.status == 401;
    spdlog::info("conn {}: refused {} ({})", self->id_, unauthorized ? "401" : "404",
                 unauthorized ? "missing or wrong API key" : "unknown path");
    co_await refuse(self, request, unauthorized ? http::status::unauthorized : http::status::not_found,
                    unauthorized ? "missing or wrong api_key\n" : "no such endpoint; use /api/ws/l2 or /api/ws/luld\n");
    co_return;
  }
  self->endpoint_ = *admission.endpoint;
  self->path_ = std::string(endpoint_path(self->endpoint_));
  beast::get_lowest_layer(self->ws_).expires_never();
  self->ws_.set_option(websocket::stream_base::timeout{std::chrono::seconds(5), websocket::stream_base::none(), false});
  self->ws_.set_option(websocket::stream_base::decorator(
      [](websocket::response_type& response) { response.set(http::field::server, "quillmark-relay-sim"); }));
  self->ws_.read_message_max(64 * 1024);
  if (auto [error] = co_await self->ws_.async_accept(request, nothrow); error || self->stopping_) {
    co_return;
  }

  // Subscribe: wait for {"action":"subscribe","symbol":…}; anything else gets a Status note.
  self->phase_ = Phase::Subscribing;
  beast::flat_buffer message;
  for (;;) {
    message.clear();
    if (auto [error, bytes] = co_await self->ws_.async_read(message, nothrow); error) {
      co_return;
    }
    if (!self->ws_.got_text()) {
      continue;
    }
    const std::string text = beast::buffers_to_string(message.data());
    if (auto symbol = subscribed_symbol(text)) {
      self->symbol_ = std::move(*symbol);
      self->subscribe_text_ = text;
      break;
    }
    // Named, not a temporary: GCC 12 can destroy temporaries of a co_await expression too early.
    const std::string note = encode_event(StatusEvent{"error", R"(expected {"action":"subscribe","symbol":"…"})"}, "");
    self->ws_.text(true);
    co_await self->ws_.async_write(asio::buffer(note), nothrow);
  }
  if (self->stopping_) {
    co_return;
  }

  // Stream: a writer sends the feed while this coroutine keeps reading the client.
  self->phase_ = Phase::Streaming;
  spdlog::info("conn {}: {} subscribed to {}", self->id_, self->path_, self->symbol_);
  if (server.options.upstream) {
    asio::co_spawn(server.ioc, relay_upstream(self), asio::detached);
  } else {
    if (server.write_times && self->endpoint_ == Endpoint::L2) {
      // This subscription's records, numbered from 1, go to the write-times file as they are written to the socket.
      WriteTimesLog* log = server.write_times.get();
      log->begin(self->id_, self->symbol_);
      self->ws_.next_layer().on_records_sent(
          [log, noted = std::uint64_t{0}](std::uint64_t total, std::chrono::system_clock::time_point at) mutable {
            if (total > noted) {
              log->note(noted + 1, total - noted,
                        std::chrono::duration_cast<std::chrono::nanoseconds>(at.time_since_epoch()).count());
              noted = total;
            }
          });
    }
    asio::co_spawn(server.ioc, stream_frames(self, server.source_for(self->endpoint_, self->symbol_)), asio::detached);
  }
  for (;;) {
    message.clear();
    if (auto [error, bytes] = co_await self->ws_.async_read(message, nothrow); error) {
      break;
    }
    // While relaying, the client's frames (its pongs) go upstream; otherwise they need no answer.
    if (self->ws_.got_text() && self->write_up_) {
      co_await self->write_up_(beast::buffers_to_string(message.data()));
    }
  }
  self->request_stop();
}

awaitable<void> Session::stream_frames(std::shared_ptr<Session> self, std::unique_ptr<FrameSource> source) {
  const auto start = Clock::now();
  while (!self->stopping_) {
    auto frame = source->next();
    if (!frame) {
      // A recording that has run out: stay connected and quiet, like an idle relay.
      spdlog::info("conn {}: replay finished after {} frames", self->id_, self->faults_.frames());
      co_await idle(self);
      break;
    }
    // Wait until the frame is due; when behind (a slow reader), send at once to catch up.
    // Frames due within a millisecond go at once (and out together); before a longer wait, what
    // has gathered goes out.
    const auto due = start + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(frame->at));
    if (due > Clock::now() + std::chrono::milliseconds(1)) {
      self->ws_.next_layer().flush();
      self->timer_.expires_at(due);
      co_await self->timer_.async_wait(nothrow);
      if (self->stopping_) {
        break;
      }
    }
    if (!co_await deliver(self, frame->text, false)) {
      co_return;
    }
    self->trades_ += frame->trades;
    if (frame->depth_records > 0) {
      self->depth_records_ += frame->depth_records;
      self->ws_.next_layer().count_records(self->depth_records_);
    }
  }
  co_await close(self, websocket::close_code::going_away);
}

awaitable<bool> Session::deliver(std::shared_ptr<Session> self, std::string_view data, bool binary) {
  while (self->faults_.garbage_next()) {
    const GarbageFrame garbage = self->faults_.garbage();
    if (!co_await send_one(self, garbage.data, garbage.binary)) {
      co_return false;
    }
  }
  co_return co_await send_one(self, data, binary);
}

awaitable<bool> Session::send_one(std::shared_ptr<Session> self, std::string_view data, bool binary) {
  switch (self->faults_.fate()) {
    case FrameFate::Close:
      spdlog::info("conn {}: closing after {} frames, as asked", self->id_, self->faults_.frames());
      co_await close(self, websocket::close_code::normal);
      co_return false;
    case FrameFate::Stall:
      spdlog::info("conn {}: stalling after {} frames, as asked", self->id_, self->faults_.frames());
      co_await idle(self);
      co_await close(self, websocket::close_code::going_away);
      co_return false;
    case FrameFate::Send: break;
  }
  self->ws_.text(!binary);
  if (auto [error, bytes] = co_await self->ws_.async_write(asio::buffer(data), nothrow); error) {
    self->request_stop();
    co_return false;
  }
  self->faults_.sent();
  co_return true;
}

awaitable<void> Session::idle(std::shared_ptr<Session> self) {
  self->ws_.next_layer().flush();
  while (!self->stopping_) {
    self->timer_.expires_at(Clock::time_point::max());
    co_await self->timer_.async_wait(nothrow);
  }
}

awaitable<void> Session::close(std::shared_ptr<Session> self, websocket::close_reason reason) {
  if (self->closing_) {
    co_return;
  }
  self->closing_ = true;
  co_await self->ws_.async_close(reason, nothrow);
}

awaitable<void> Session::relay_upstream(std::shared_ptr<Session> self) {
  auto& server = self->server_;
  // The upstream URL: the configured base with the client's endpoint path appended.
  boost::urls::url url = *boost::urls::parse_uri(*server.options.upstream);
  std::string base(url.encoded_path());
  while (!base.empty() && base.back() == '/') {
    base.pop_back();
  }
  url.set_encoded_path(base + self->path_);
  const std::string shown = mask_url_secrets(url.buffer());
  auto parsed = parse_ws_endpoint(url.buffer());
  if (!parsed) {
    spdlog::warn("conn {}: upstream {}: {}", self->id_, shown, parsed.error().message);
    co_await close(self, websocket::close_code::try_again_later);
    co_return;
  }
  const bool tls = parsed->tls;
  const std::string& host = parsed->host;
  const std::string& port = parsed->port;
  const std::string& target = parsed->target;
  // The Host header always names the port.
  const std::string host_header = url.has_port() ? parsed->host_header : parsed->host_header + ":" + port;

  tcp::resolver resolver(server.ioc);
  auto [resolve_error, addresses] = co_await resolver.async_resolve(host, port, nothrow);
  if (resolve_error) {
    spdlog::warn("conn {}: upstream {}: {}", self->id_, shown, resolve_error.message());
    co_await close(self, websocket::close_code::try_again_later);
    co_return;
  }
  if (tls) {
    using Upstream = websocket::stream<beast::ssl_stream<beast::tcp_stream>>;
    auto up = std::make_shared<Upstream>(server.ioc, server.tls);
    if (!expect_tls_peer(up->next_layer(), host)) {
      spdlog::warn("conn {}: upstream {}: cannot set the TLS server name", self->id_, shown);
    }
    beast::get_lowest_layer(*up).expires_after(std::chrono::seconds(10));
    auto [connect_error, endpoint] = co_await beast::get_lowest_layer(*up).async_connect(addresses, nothrow);
    boost::system::error_code tls_error = connect_error;
    if (!tls_error) {
      std::tie(tls_error) = co_await up->next_layer().async_handshake(asio::ssl::stream_base::client, nothrow);
    }
    if (tls_error) {
      spdlog::warn("conn {}: upstream {}: {}", self->id_, shown, tls_error.message());
      co_await close(self, websocket::close_code::try_again_later);
      co_return;
    }
    co_await pump(self, up, host_header, target, shown);
  } else {
    using Upstream = websocket::stream<beast::tcp_stream>;
    auto up = std::make_shared<Upstream>(server.ioc);
    beast::get_lowest_layer(*up).expires_after(std::chrono::seconds(10));
    if (auto [error, endpoint] = co_await beast::get_lowest_layer(*up).async_connect(addresses, nothrow); error) {
      spdlog::warn("conn {}: upstream {}: {}", self->id_, shown, error.message());
      co_await close(self, websocket::close_code::try_again_later);
      co_return;
    }
    co_await pump(self, up, host_header, target, shown);
  }
}

template <class Upstream>
awaitable<void> Session::write_upstream(std::shared_ptr<Upstream> up, std::string text) {
  up->text(true);
  co_await up->async_write(asio::buffer(text), nothrow);
}

template <class Upstream>
awaitable<void> Session::pump(std::shared_ptr<Session> self, std::shared_ptr<Upstream> up, std::string host,
                              std::string target, std::string shown_url) {
  auto& server = self->server_;
  self->cancel_up_ = [weak = std::weak_ptr<Upstream>(up)] {
    if (auto stream = weak.lock()) {
      beast::get_lowest_layer(*stream).cancel();
    }
  };
  if (self->stopping_) {
    co_return;
  }
  // Upgrade and subscribe upstream with the client's own subscription text.
  beast::get_lowest_layer(*up).expires_never();
  up->set_option(websocket::stream_base::timeout::suggested(beast::role_type::client));
  up->read_message_max(16 * 1024 * 1024);
  boost::system::error_code error;
  std::tie(error) = co_await up->async_handshake(host, target, nothrow);
  if (!error) {
    up->text(true);
    std::tie(error, std::ignore) = co_await up->async_write(asio::buffer(self->subscribe_text_), nothrow);
  }
  if (error) {
    spdlog::warn("conn {}: upstream {}: {}", self->id_, shown_url, error.message());
    co_await close(self, websocket::close_code::try_again_later);
    co_return;
  }
  spdlog::info("conn {}: relaying {}", self->id_, shown_url);
  self->write_up_ = [up](std::string text) { return write_upstream(up, std::move(text)); };

  // Relay: every upstream frame is recorded with its arrival time, then sent on.
  const auto subscribed_at = Clock::now();
  const std::uint64_t connection = server.next_upstream++;
  beast::flat_buffer buffer;
  for (;;) {
    buffer.clear();
    std::tie(error, std::ignore) = co_await up->async_read(buffer, nothrow);
    if (error || self->stopping_) {
      break;
    }
    const std::string text = beast::buffers_to_string(buffer.data());
    const bool binary = !up->got_text();
    if (!binary && server.recorder) {
      const std::chrono::duration<double> t = Clock::now() - subscribed_at;
      server.recorder->write({connection, self->path_, self->symbol_, t.count(), text});
    }
    if (!co_await deliver(self, text, binary)) {
      break;
    }
  }
  self->write_up_ = nullptr;
  if (error && !self->stopping_) {
    spdlog::info("conn {}: upstream ended: {}", self->id_, error.message());
  }
  beast::get_lowest_layer(*up).close();
  co_await close(self, websocket::close_code::going_away);
}

RelaySimServer::Impl::Impl(ServerOptions opts) : options(std::move(opts)) {
  if (options.replay_path) {
    recording = read_recording(*options.replay_path);
  }
  if (options.upstream) {
    if (!parse_ws_endpoint(*options.upstream)) {
      throw std::runtime_error("the upstream must be a ws:// or wss:// URL: " + *options.upstream);
    }
    set_up_tls_client(tls);
  }
  if (options.record_path) {
    recorder = std::make_unique<RecordingWriter>(*options.record_path);
  }
  if (options.write_times_path) {
    write_times = std::make_unique<WriteTimesLog>(*options.write_times_path);
  }
  const tcp::endpoint endpoint(asio::ip::make_address(options.address), options.port);
  acceptor.open(endpoint.protocol());
  acceptor.set_option(tcp::acceptor::reuse_address(true));
  acceptor.bind(endpoint);
  acceptor.listen();
  bound_port = acceptor.local_endpoint().port();
}

std::unique_ptr<FrameSource> RelaySimServer::Impl::source_for(Endpoint endpoint, const std::string& symbol) const {
  if (options.replay_path) {
    return std::make_unique<ReplaySource>(frames_for(recording, endpoint_path(endpoint), symbol), options.speed);
  }
  if (endpoint == Endpoint::Luld) {
    return std::make_unique<LuldSource>(symbol, options.seed, options.luld);
  }
  L2Settings settings = options.l2;
  if (options.wall_clock) {
    settings.session_start_ms = local_clock_ms();
  }
  return std::make_unique<L2Source>(symbol, options.seed, settings);
}

awaitable<void> RelaySimServer::Impl::accept_loop() {
  for (;;) {
    auto [error, socket] = co_await acceptor.async_accept(nothrow);
    if (stopping) {
      co_return;
    }
    if (error) {
      // Out of descriptors and the like: wait a little rather than spin.
      spdlog::warn("accept failed: {}", error.message());
      asio::steady_timer pause(ioc, std::chrono::milliseconds(100));
      co_await pause.async_wait(nothrow);
      continue;
    }
    // Frames are gathered into large writes here already; Nagle's algorithm would only hold a small
    // write back until the peer acknowledges the last one, which a delayed ACK puts off for up to 40 ms.
    error_code ignored;
    socket.set_option(tcp::no_delay(true), ignored);
    auto session = std::make_shared<Session>(*this, std::move(socket), next_session++);
    asio::co_spawn(ioc, Session::run(std::move(session)), asio::detached);
  }
}

void RelaySimServer::Impl::shutdown() {
  if (stopping) {
    return;
  }
  stopping = true;
  boost::system::error_code ignored;
  acceptor.close(ignored);
  if (sessions.empty()) {
    return;
  }
  // Close every connection. Peers that have not answered the close after two seconds (a client that
  // is not reading, or a writer stuck behind a full socket) lose the TCP connection instead; a
  // client waits for that end after a close handshake, so it must come even then.
  for (Session* session : std::set<Session*>(sessions)) {
    session->request_stop();
  }
  deadline.expires_after(std::chrono::seconds(2));
  deadline.async_wait([this](boost::system::error_code error) {
    if (error) {
      return;
    }
    for (Session* session : std::set<Session*>(sessions)) {
      session->abort();
    }
    deadline.expires_after(std::chrono::seconds(1));
    deadline.async_wait([this](boost::system::error_code late) {
      if (!late) {
        ioc.stop();
      }
    });
  });
}

RelaySimServer::RelaySimServer(ServerOptions options) : impl_(std::make_unique<Impl>(std::move(options))) {}

RelaySimServer::~RelaySimServer() = default;

std::uint16_t RelaySimServer::port() const { return impl_->bound_port; }

void RelaySimServer::run() {
  asio::co_spawn(impl_->ioc, impl_->accept_loop(), asio::detached);
  impl_->ioc.run();
}

void RelaySimServer::stop() {
  asio::post(impl_->ioc, [impl = impl_.get()] { impl->shutdown(); });
}

}  // namespace quillmark::relay_sim
