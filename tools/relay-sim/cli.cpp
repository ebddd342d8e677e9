/*
 * Turns the simulator's command line into a filled CommandLine, or into an exit code when the
 * program should stop. Most options are bound straight to fields of the server options, so parsing
 * fills them in place and range checks reject bad values on the way. Values that need conversion
 * or feed two fields land in locals first and are copied over once parsing has succeeded. The
 * clock helper serves the session start alone, and its failure leaves by the same error path as a
 * parse error.
 */
#include "tools/relay-sim/cli.hpp"

#include <charconv>
#include <map>

#include <CLI/CLI.hpp>

namespace quillmark::relay_sim {
namespace {

// "HH:MM:SS" → milliseconds after midnight, or -1.
std::int64_t parse_clock(const std::string& text) {
  // Filled left to right as hours, minutes, seconds; the cursor moves past each number and its
  // colon.
  int parts[3] = {-1, -1, -1};
  const char* cursor = text.data();
  const char* end = text.data() + text.size();
  for (int i = 0; i < 3; ++i) {
    auto [next, error] = std::from_chars(cursor, end, parts[i]);
    // Exactly two characters must be consumed, so "9:30:00" fails at its first part.
    if (error != std::errc{} || next - cursor != 2) {
      return -1;
    }
    cursor = next;
    if (i < 2) {
      // The end test comes first, so "09:30" fails here without reading past the text.
      if (cursor == end || *cursor != ':') {
        return -1;
      }
      ++cursor;
    }
  }
  // Leftover text fails too, as in "09:30:00.5"; so do 24:00:00 and a leap second, 23:59:60.
  if (cursor != end || parts[0] > 23 || parts[1] > 59 || parts[2] > 59) {
    return -1;
  }
  // For 09:30:00: (9 * 60 + 30) * 60 + 0 = 34200 seconds, giving 34200000 ms.
  return ((parts[0] * 60LL + parts[1]) * 60LL + parts[2]) * 1000LL;
}

}  // namespace

// The int alternative is not always a failure: a request for help also ends here, with exit code
// 0.
std::variant<CommandLine, int> parse_command_line(int argc, char** argv) {
  CommandLine line;
  // The options below hold references into this object, so defaults shown in the help are the
  // values its fields have when each option is registered.
  ServerOptions& o = line.server;
  CLI::App app{
      "quillmark-relay-sim: a simulated market-data relay and LULD feed for Quillmark.\n"
      "Serves ws://ADDRESS:PORT/api/ws/l2 and /api/ws/luld; subscribe with "
      "{\"action\":\"subscribe\",\"symbol\":\"ABAT\"}."};
  app.get_formatter()->column_width(34);

  app.add_option("--address", o.address, "Address to listen on")->capture_default_str();
  app.add_option("--port", o.port, "Port to listen on (0: any free port)")
      ->check(CLI::Range(0, 65535))
      ->capture_default_str();
  app.add_option("--seed", o.seed, "Seed of the simulated market; the same seed gives the same market")
      ->check(CLI::NonNegativeNumber)
      ->capture_default_str();
  app.add_option("--rate", o.l2.rate, "Depth messages per second per subscription")
      ->check(CLI::Range(0.01, 5'000'000.0))
      ->capture_default_str();
  app.add_option("--rows", o.l2.rows, "Book rows per side")->check(CLI::Range(1, 100))->capture_default_str();
  app.add_option("--trade-rate", o.l2.trade_rate,
                 "Mean marketable orders per second, each printing one or more trades; the price's own moves "
                 "print too (0: no trades)")
      ->check(CLI::Range(0.0, 10'000.0))
      ->capture_default_str();
  // One option feeds both feeds, so it needs a local; its 5.0 replaces whatever ping interval
  // either feed had by default.
  double ping_interval = 5.0;
  app.add_option("--ping-interval", ping_interval, "Seconds between \"Ping\" messages on both feeds")
      ->check(CLI::Range(0.01, 3600.0))
      ->capture_default_str();
  app.add_option("--band-interval", o.luld.check_interval, "Seconds between LULD bands (new or restated)")
      ->check(CLI::Range(0.01, 3600.0))
      ->capture_default_str();
  app.add_option("--status-interval", o.l2.status_interval, "Seconds between \"Status\" messages (0: none)")
      ->check(CLI::Range(0.0, 86400.0))
      ->capture_default_str();
  app.add_option("--depth-limit", o.l2.depth_limit,
                 "Depth records per subscription, snapshot rows included, after which only pings follow (0: no limit)")
      ->check(CLI::NonNegativeNumber)
      ->capture_default_str();
  std::string session_start;
  app.add_option("--session-start", session_start,
                 "Clock time HH:MM:SS of a subscription's start, for trade times (default: the local clock)");
  // The environment variable counts only when the option is absent from the command line.
  app.add_option("--api-key", o.api_key, "Refuse upgrades whose api_key query parameter is not this key (401)")
      ->envname("RELAY_SIM_API_KEY");
  auto* faults = app.add_option_group("Faults", "Misbehave on purpose, per connection");
  faults->add_option("--close-after", o.faults.close_after, "Close the connection after N frames")
      ->check(CLI::NonNegativeNumber);
  faults->add_option("--stall-after", o.faults.stall_after, "Stop sending after N frames, keeping the connection open")
      ->check(CLI::NonNegativeNumber);
  // The 0.95 cap leaves at least one frame in twenty genuine on average.
  faults
      ->add_option("--garbage-ratio", o.faults.garbage_ratio,
                   "Share of frames that are garbage: not JSON, unknown or incomplete messages, binary frames")
      ->check(CLI::Range(0.0, 0.95));
  // The pointer is kept so that later options can require or exclude this one.
  auto* upstream = app.add_option("--upstream", o.upstream,
                                  "Relay this service (ws:// or wss:// base URL; the client's path is appended) "
                                  "instead of simulating");
  app.add_option("--record", o.record_path,
                 "With --upstream: write every upstream frame and its arrival time here (JSON lines)")
      ->needs(upstream);
  auto* replay =
      app.add_option(
             "--replay", o.replay_path,
             "Play this recording (or a viewer's journal, a .qmj file) to every subscriber instead of simulating")
          ->check(CLI::ExistingFile)
          ->excludes(upstream);
  // The captured default does not count as giving the option, so a run without --replay passes the
  // dependency check.
  app.add_option("--speed", o.speed, "Replay speed factor")
      ->check(CLI::PositiveNumber)
      ->needs(replay)
      ->capture_default_str();
  app.add_option("--write-times", o.write_times_path,
                 "Write when each relay subscription's depth records were written to the socket: lines "
                 "\"first count unix_ns\", records numbered from 1 per subscription, snapshot rows included")
      ->excludes(upstream)
      ->excludes(replay);
  std::string log_level = "info";
  app.add_option("--log-level", log_level, "Log threshold")
      ->check(CLI::IsMember({"debug", "info", "warn", "error", "off"}))
      ->capture_default_str();

  try {
    app.parse(argc, argv);
  } catch (const CLI::ParseError& error) {
    // Prints the help or the error message and yields the matching exit code.
    return app.exit(error);
  }
  // Must follow the parse; before it the local still holds 5.0.
  o.luld.ping_interval = ping_interval;
  o.l2.ping_interval = ping_interval;
  if (!session_start.empty()) {
    const std::int64_t ms = parse_clock(session_start);
    if (ms < 0) {
      // Outside the try block, so the error is handed to exit directly instead of being thrown.
      return app.exit(CLI::ValidationError("--session-start", "expected HH:MM:SS, got " + session_start));
    }
    o.l2.session_start_ms = ms;
    // Goes together with the fixed start time: trade times then no longer follow the local clock.
    o.wall_clock = false;
  }
  // spdlog maps an unknown name to "off", so the membership check above keeps a typo from
  // silencing the log.
  line.log_level = spdlog::level::from_str(log_level);
  return line;
}

}  // namespace quillmark::relay_sim
