// Sustained ingest: a loopback relay writes pre-built depth frames as fast as the socket takes them; the
// real connection (relay client → depth queue → depth task applying each record to the book) drains
// them. Reports frames per second with an exact count check, and CPU time per frame. Release build only.

#include <sys/resource.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include <benchmark/benchmark.h>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/use_future.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/websocket.hpp>
#include <fmt/format.h>

#include "app/app_handle.hpp"
#include "app/connection/connect.hpp"
#include "app/connection/connection.hpp"
#include "app/state.hpp"
#include "src/runtime/runtime.hpp"

namespace {

namespace net = boost::asio;
namespace beast = boost::beast;
namespace websocket = beast::websocket;
using tcp = net::ip::tcp;
using namespace quillmark;

// The shell, reduced to counting what the back end emits.
class CountingHandle final : public app::AppHandle {
 public:
  void emit(std::string_view, std::string) override { ++events; }
  void set_title(std::string) override {}
  Result<> set_always_on_top(bool) override { return {}; }
  Result<> close_window() override { return {}; }
  void notify_alert(app::AlertNotice) override {}
  std::atomic<std::uint64_t> events{0};
};

// `count` depth messages as ready-made unmasked WebSocket text frames, back to back: the sender only
// copies bytes. Rows cycle over 40 positions per side, inserted once and then updated.
std::string prebuilt_frames(int count) {
  std::string wire;
  for (int i = 0; i < count; ++i) {
    const int row = i % 80;
    const auto payload = fmt::format(
        R"({{"type":"depth","position":{},"operation":{},"side":"{}","price":{},"size":{},"exchange":"ARCA"}})",
        row % 40, i < 80 ? 0 : 1, row < 40 ? "bid" : "ask", row < 40 ? 10.0 - row * 0.01 : 10.01 + (row - 40) * 0.01,
        100 + i % 1000);
    wire.push_back(static_cast<char>(0x81));  // FIN + text
    if (payload.size() < 126) {
      wire.push_back(static_cast<char>(payload.size()));
    } else {
      wire.push_back(static_cast<char>(126));
      wire.push_back(static_cast<char>(payload.size() >> 8));
      wire.push_back(static_cast<char>(payload.size() & 0xff));
    }
    wire += payload;
  }
  return wire;
}

// A relay on loopback: upgrades one connection, reads the subscription, then writes whatever batch it is
// handed, blocking on the socket (back-pressure from the client reaches it through TCP).
class FrameRelay {
 public:
  FrameRelay() : acceptor_(context_, tcp::endpoint(net::ip::make_address("127.0.0.1"), 0)) {
    thread_ = std::thread([this] { serve(); });
  }
  ~FrameRelay() {
    {
      std::lock_guard lock(mutex_);
      stopping_ = true;
    }
    changed_.notify_all();
    beast::error_code ignored;
    acceptor_.close(ignored);
    thread_.join();
  }

  std::string url() const { return fmt::format("ws://127.0.0.1:{}/api/ws/l2", acceptor_.local_endpoint().port()); }

  void wait_subscribed() {
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [&] { return subscribed_; });
  }

  void send(const std::string* batch) {
    {
      std::lock_guard lock(mutex_);
      batch_ = batch;
    }
    changed_.notify_all();
  }

  /// CPU time the sender thread has used so far.
  std::chrono::nanoseconds sender_cpu() const { return std::chrono::nanoseconds(sender_cpu_ns_.load()); }

 private:
  void serve() {
    beast::error_code error;
    tcp::socket socket(context_);
    acceptor_.accept(socket, error);
    if (error) return;
    websocket::stream<tcp::socket> ws(std::move(socket));
    ws.accept(error);
    beast::flat_buffer subscription;
    if (!error) ws.read(subscription, error);
    {
      std::lock_guard lock(mutex_);
      subscribed_ = !error;
    }
    changed_.notify_all();
    for (;;) {
      const std::string* batch = nullptr;
      {
        std::unique_lock lock(mutex_);
        changed_.wait(lock, [&] { return stopping_ || batch_ != nullptr; });
        if (stopping_) return;
        batch = std::exchange(batch_, nullptr);
      }
      net::write(ws.next_layer(), net::buffer(*batch), error);
      timespec cpu{};
      clock_gettime(CLOCK_THREAD_CPUTIME_ID, &cpu);
      sender_cpu_ns_ = static_cast<std::int64_t>(cpu.tv_sec) * 1'000'000'000 + cpu.tv_nsec;
      if (error) return;
    }
  }

  net::io_context context_;
  tcp::acceptor acceptor_;
  std::thread thread_;
  std::mutex mutex_;
  std::condition_variable changed_;
  bool subscribed_ = false;
  bool stopping_ = false;
  const std::string* batch_ = nullptr;
  std::atomic<std::int64_t> sender_cpu_ns_{0};
};

std::chrono::nanoseconds process_cpu() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  using std::chrono::microseconds;
  return microseconds(usage.ru_utime.tv_sec * 1'000'000 + usage.ru_utime.tv_usec + usage.ru_stime.tv_sec * 1'000'000 +
                      usage.ru_stime.tv_usec);
}

// `count` price alerts on levels inside the book's prices, so the beats' quotes are weighed against them.
std::vector<app::Alert> price_alerts(std::int64_t count) {
  std::vector<app::Alert> alerts;
  for (std::int64_t i = 0; i < count; ++i) {
    app::Alert alert;
    alert.id = static_cast<std::uint64_t>(i + 1);
    alert.kind = app::AlertKind::price;
    alert.price = 9.90 + 0.01 * static_cast<double>(i);
    alert.direction = app::PriceDirection::either;
    alerts.push_back(alert);
  }
  return alerts;
}

void BM_IngestDepthFrames(benchmark::State& bench) {
  const int frames = static_cast<int>(bench.range(0));
  const std::string batch = prebuilt_frames(frames);

  FrameRelay relay;
  runtime::Runtime rt;  // two workers, as in the application
  auto handle = std::make_shared<CountingHandle>();
  app::AppSettings settings{relay.url(), std::nullopt, "ws://127.0.0.1:1/api/ws/luld"};
  if (bench.range(1) != 0) settings.alerts.by_symbol["BENCH"] = price_alerts(bench.range(1));
  // The journal, on or off, in a folder of the run's own.
  settings.journal.enabled = bench.range(2) != 0;
  const auto journal_home = std::filesystem::temp_directory_path() / fmt::format("quillmark-ingest-{}", ::getpid());
  ::setenv("XDG_DATA_HOME", journal_home.c_str(), 1);
  auto state = app::make_app_state(std::move(settings), 10, 10, false);
  app::AppContext ctx{handle, state};
  net::co_spawn(rt.executor(), app::connect_inner(ctx, "BENCH"), net::use_future).get();
  relay.wait_subscribed();

  std::uint64_t expected = 0;
  std::chrono::nanoseconds cpu{0};
  std::chrono::nanoseconds sender_cpu{0};
  for (auto _ : bench) {
    const auto cpu_before = process_cpu();
    const auto sender_before = relay.sender_cpu();
    expected += static_cast<std::uint64_t>(frames);
    relay.send(&batch);
    // Done when the book has counted every frame of the batch.
    while (state->book.lock()->update_count() < expected) std::this_thread::sleep_for(std::chrono::milliseconds(2));
    cpu += process_cpu() - cpu_before;
    sender_cpu += relay.sender_cpu() - sender_before;
  }

  const auto counted = state->book.lock()->update_count();
  const auto journal = state->journal_status.get();
  net::co_spawn(rt.executor(), app::disconnect_command(ctx), net::use_future).get();
  std::uintmax_t journal_bytes = 0;
  std::error_code ec;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(journal_home, ec)) {
    if (entry.is_regular_file()) journal_bytes += entry.file_size();
  }
  std::filesystem::remove_all(journal_home, ec);
  if (counted != expected) {
    bench.SkipWithError(fmt::format("lost frames: sent {}, applied {}", expected, counted).c_str());
    return;
  }
  const double total = static_cast<double>(expected);
  bench.counters["frames_per_s"] = benchmark::Counter(total, benchmark::Counter::kIsRate);
  bench.counters["cpu_ns_per_frame"] = static_cast<double>(cpu.count()) / total;
  bench.counters["receiver_cpu_ns_per_frame"] = static_cast<double>((cpu - sender_cpu).count()) / total;
  bench.counters["applied"] = total;
  bench.counters["publishes"] = static_cast<double>(handle->events.load());
  if (bench.range(2) != 0) {
    // Whether the journal kept up to the end, and what it wrote.
    bench.counters["journaling_at_end"] = journal.is_object() && journal["journaling"] == true ? 1 : 0;
    bench.counters["journal_bytes_per_frame"] = static_cast<double>(journal_bytes) / total;
  }
}
// The depth task applies what has arrived on its 100 ms beat (sooner only when the queue is half full), so
// the last records of a batch wait for a beat: batches of a million frames (several seconds) keep that wait a
// small share of each iteration.
// The second argument: price alerts set on the symbol; the third: the journal on (1) or off (0).
BENCHMARK(BM_IngestDepthFrames)
    ->Args({1'000'000, 0, 0})
    ->Args({1'000'000, 0, 1})
    ->Args({1'000'000, 20, 0})
    ->Iterations(3)
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);

}  // namespace
