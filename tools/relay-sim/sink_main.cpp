// quillmark-relay-sink: subscribes to a relay for a while and prints how many frames came per second.
// Used by scripts/load to show what the simulator can send on its own.

#include <chrono>
#include <cstdio>
#include <string>

#include <CLI/CLI.hpp>

#include "src/relay_endpoints.hpp"
#include "tools/relay-sim/probe_client.hpp"

// Connects to a relay, subscribes to one symbol and counts what arrives until the time is up or
// the connection ends. The options fill the locals first, and the upgrade must answer 101 before
// the subscribe message is sent. Timing starts after that send, so connecting does not lower the
// rates.
int main(int argc, char** argv) {
  std::string host = "127.0.0.1";
  std::uint16_t port = quillmark::default_relay_port;
  std::string target(quillmark::l2_path);
  std::string symbol = "ABAT";
  double seconds = 10.0;
  CLI::App app{"quillmark-relay-sink: read a relay feed as fast as it comes and print the rates"};
  app.add_option("--host", host)->capture_default_str();
  app.add_option("--port", port)->check(CLI::Range(1, 65535))->capture_default_str();
  app.add_option("--target", target, "Path and query to upgrade")->capture_default_str();
  app.add_option("--symbol", symbol)->capture_default_str();
  app.add_option("--seconds", seconds, "How long to read")->check(CLI::PositiveNumber)->capture_default_str();
  CLI11_PARSE(app, argc, argv);

  quillmark::relay_sim::ProbeClient client;
  const int status = client.open(host, port, target);
  if (status != 101) {
    std::fprintf(stderr, "upgrade refused with HTTP %d\n", status);
    return 1;
  }
  client.send_text(R"({"action":"subscribe","symbol":")" + symbol + R"("})");
  using Clock = std::chrono::steady_clock;
  const auto start = Clock::now();
  // A floating-point duration does not convert implicitly to the clock's integer ticks, hence the
  // cast; with nanosecond ticks, 0.5 becomes 500000000.
  const auto end = start + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(seconds));
  std::uint64_t frames = 0;
  std::uint64_t depth = 0;
  std::uint64_t bytes = 0;
  // The deadline is tested only between reads, so a quiet feed can hold the loop past it while
  // read_blocking waits.
  while (Clock::now() < end) {
    const auto frame = client.read_blocking();
    if (frame.kind != quillmark::relay_sim::ProbeFrame::Kind::Text &&
        frame.kind != quillmark::relay_sim::ProbeFrame::Kind::Binary) {
      std::fprintf(stderr, "connection ended: %s\n", frame.data.c_str());
      break;
    }
    ++frames;
    bytes += frame.data.size();
    // Matches the leading bytes instead of parsing JSON, so "type" must be the first key, written
    // without spaces.
    depth += frame.data.starts_with(R"({"type":"depth")") ? 1 : 0;
  }
  // Rates use the measured time, because the loop can stop early or overrun.
  const double elapsed = std::chrono::duration<double>(Clock::now() - start).count();
  std::printf("%.1f s: %llu frames (%.0f/s), %llu depth messages (%.0f/s), %.1f MB/s\n", elapsed,
              static_cast<unsigned long long>(frames), frames / elapsed, static_cast<unsigned long long>(depth),
              depth / elapsed, bytes / elapsed / 1e6);
  client.close();
  return 0;
}
