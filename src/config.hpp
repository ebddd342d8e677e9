#pragma once
// The command line: the option record `Args`, its parser and the help text.

#include <cstdint>
#include <iosfwd>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "src/relay_endpoints.hpp"

namespace quillmark {

/// The address of the data host that the `--host` default and the two URL defaults carry.
inline constexpr const char* default_data_host = "127.0.0.1";

/// `path` on the data host at the relay's default port: "ws://127.0.0.1:30083" + path.
inline std::string default_relay_url(std::string_view path) {
  return std::string("ws://") + default_data_host + ":" + std::to_string(default_relay_port) + std::string(path);
}

/// How the program was launched. Default-constructed, it is the built-in fallback record.
/// Fields are in the order of the help listing.
struct Args {
  std::optional<std::string> symbol;                       ///< SYMBOL: auto-connect at start when present
  std::string host = default_data_host;                    ///< --host (accepted, unused)
  std::uint16_t port = 30401;                              ///< --port (accepted, unused)
  std::int32_t client_id = 1100;                           ///< --client-id (accepted, unused)
  std::int32_t ibkr_rows = 10;                             ///< --ibkr-rows: reported to the page
  std::uint64_t depth = 15;                                ///< --depth: initial display depth
  std::string luld_ws_url = default_relay_url(luld_path);  ///< --luld-ws-url
  bool luld_enabled = false;                               ///< --luld-enabled
  bool chart = false;                                      ///< --chart: show the chart panel for this run
  std::string remote = default_relay_url(l2_path);         ///< --remote: relay URL
  std::optional<std::string> api_key;                      ///< --api-key: may be present and empty
  std::string log_level = "info";                          ///< --log-level: trace, debug, info, warn or error
  std::optional<std::string> log_file;                     ///< --log-file: the log there instead of stdout
  std::optional<std::string> export_kind;  ///< --export: "trades" or "depth" of the journal of SYMBOL@DATE, as CSV
  std::optional<std::string> from;         ///< --from: HH:MM New York time, with --export
  std::optional<std::string> to;           ///< --to: HH:MM New York time, with --export
  std::optional<std::string> replay;       ///< --replay: SYMBOL[@YYYY-MM-DD], play that journal instead of a feed
  /// The options among --remote, --luld-ws-url and --api-key that the command line gave, in that order: a saved
  /// settings file overrides them, and start-up says so.
  std::vector<std::string> connection_options_given;

  bool operator==(const Args&) const = default;
};

/// `-h` or `--help` was given: `text` is the full help, to be printed on standard output.
struct HelpRequested {
  std::string text;
};

/// The command line could not be parsed: `message` names the offending option or argument,
/// `usage_hint` is one line pointing at `--help`.
struct ParseFailed {
  std::string message;
  std::string usage_hint;
};

/// The three outcomes of parsing a command line.
using ParseOutcome = std::variant<Args, HelpRequested, ParseFailed>;

/// Parses the process's argument list (`argv[0]` is the program path, whose file name the usage line and
/// the hint show). Never throws for any input. Main thread, at start-up.
[[nodiscard]] ParseOutcome parse_args(int argc, const char* const* argv);

/// Writes a parse failure as two lines, the message then the usage hint (to standard error by default).
void report_parse_failure(const ParseFailed& failure, std::ostream& out);
/// Writes a parse failure to standard error.
void report_parse_failure(const ParseFailed& failure);

}  // namespace quillmark
