// quillmark-relay-sim: start-up, logging and a clean stop on SIGINT or SIGTERM.

#include <csignal>
#include <cstring>
#include <thread>

#include <spdlog/sinks/stdout_color_sinks.h>
#include <spdlog/spdlog.h>

#include "tools/relay-sim/cli.hpp"

namespace {

// A replay path takes precedence over an upstream, and either one hides the generator settings, so
// the log line names a single mode.
std::string describe(const quillmark::relay_sim::ServerOptions& o) {
  if (o.replay_path) {
    return fmt::format("replaying {} at {}x", *o.replay_path, o.speed);
  }
  if (o.upstream) {
    return fmt::format("relaying an upstream service{}", o.record_path ? ", recording to " + *o.record_path : "");
  }
  return fmt::format("seed {}, {} depth msgs/s, {} rows per side{}", o.seed, o.l2.rate, o.l2.rows,
                     o.write_times_path ? ", write times to " + *o.write_times_path : "");
}

}  // namespace

int main(int argc, char** argv) {
  auto parsed = quillmark::relay_sim::parse_command_line(argc, argv);
  // The parse result holds either an exit status or the options; a status ends the program before
  // any logging or thread starts.
  if (const int* status = std::get_if<int>(&parsed)) {
    return *status;
  }
  const auto& line = std::get<quillmark::relay_sim::CommandLine>(parsed);

  auto logger = spdlog::stdout_color_mt("relay-sim");
  logger->set_pattern("%Y-%m-%d %H:%M:%S.%e %^%5l%$ relay-sim: %v");
  logger->set_level(line.log_level);
  logger->flush_on(spdlog::level::trace);
  spdlog::set_default_logger(logger);

  // Signals are taken by sigwait below, so block them before any thread starts.
  sigset_t signals;
  sigemptyset(&signals);
  sigaddset(&signals, SIGINT);
  sigaddset(&signals, SIGTERM);
  // Threads inherit this mask. One that left SIGTERM unblocked could let its default action kill
  // the process without a clean stop.
  pthread_sigmask(SIG_BLOCK, &signals, nullptr);

  std::unique_ptr<quillmark::relay_sim::RelaySimServer> server;
  try {
    // A throw here returns 1 while there is still no service thread to join.
    server = std::make_unique<quillmark::relay_sim::RelaySimServer>(line.server);
  } catch (const std::exception& error) {
    spdlog::error("cannot start: {}", error.what());
    return 1;
  }
  spdlog::info("listening on ws://{}:{} (/api/ws/l2, /api/ws/luld), {}{}", line.server.address, server->port(),
               describe(line.server), line.server.api_key ? ", API key required" : "");

  std::thread service([&server] { server->run(); });
  int signal_number = 0;
  // A signal that arrived during start-up has stayed pending and is taken here at once.
  sigwait(&signals, &signal_number);
  spdlog::info("stopping on {}", strsignal(signal_number));
  // Stop comes before join, which waits for run() to return; the server must outlive that thread.
  server->stop();
  service.join();
  return 0;
}
