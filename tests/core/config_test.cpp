// Command-line parsing: values and their checks, flags, the positional symbol, failures and the help text.

#include "src/config.hpp"

#include <cstdint>
#include <functional>
#include <limits>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace quillmark {
namespace {

/// Runs the parser over `args` as if the program had been started as `program`.
ParseOutcome parse(std::vector<std::string> args, const std::string& program = "quillmark") {
  // The program name goes in front before any pointer is taken. A later insert could reallocate or
  // shift the strings and leave the c_str() pointers dangling. `args` is a copy, so the caller's
  // list stays as it was.
  args.insert(args.begin(), program);
  std::vector<const char*> argv;
  for (const std::string& arg : args) {
    argv.push_back(arg.c_str());
  }
  // argv ends in a null pointer, as main receives it, but the count leaves it out: {"--depth",
  // "5"} gives an argc of 3 and four pointers.
  argv.push_back(nullptr);
  // Both vectors die when this returns, so the outcome has to own the text it carries; the tests
  // read its strings afterwards.
  return parse_args(static_cast<int>(args.size()), argv.data());
}

// Labels a table case for SCOPED_TRACE. The brackets keep empty and padded arguments visible:
// {"--depth", ""} becomes "[--depth] [] ".
std::string describe(const std::vector<std::string>& args) {
  std::string text;
  for (const std::string& arg : args) {
    text += "[" + arg + "] ";
  }
  return text;
}

TEST(ParseArgs, NoArgumentsGiveTheFallbackRecord) {
  const ParseOutcome outcome = parse({});
  ASSERT_TRUE(std::holds_alternative<Args>(outcome));
  const Args& args = std::get<Args>(outcome);
  // This comparison alone would still pass if a default in Args changed, because both sides would
  // change together. The literals below pin the actual values.
  EXPECT_EQ(args, Args{});
  EXPECT_FALSE(args.symbol.has_value());
  EXPECT_FALSE(args.api_key.has_value());
  EXPECT_EQ(args.host, "127.0.0.1");
  EXPECT_EQ(args.port, 30401);
  EXPECT_EQ(args.client_id, 1100);
  EXPECT_EQ(args.ibkr_rows, 10);
  EXPECT_EQ(args.depth, 15u);
  EXPECT_EQ(args.luld_ws_url, "ws://127.0.0.1:30083/api/ws/luld");
  EXPECT_FALSE(args.luld_enabled);
  EXPECT_FALSE(args.chart);
  EXPECT_EQ(args.remote, "ws://127.0.0.1:30083/api/ws/l2");
  EXPECT_EQ(args.log_level, "info");
  EXPECT_EQ(args.log_file, std::nullopt);
}

// The text and number values differ from the fallback and from one another, so a value that is
// lost or stored in the wrong field breaks the comparison. The two flags are both true here; only
// the single-flag cases in AcceptedCommandLines would catch a swap between them.
TEST(ParseArgs, EveryOptionLandsInItsOwnField) {
  const ParseOutcome outcome = parse({"--host",
                                      "h",
                                      "--port",
                                      "1",
                                      "--client-id",
                                      "2",
                                      "--ibkr-rows",
                                      "3",
                                      "--depth",
                                      "4",
                                      "--luld-ws-url",
                                      "ws://l",
                                      "--luld-enabled",
                                      "--chart",
                                      "--remote",
                                      "ws://r",
                                      "--api-key",
                                      "k",
                                      "--log-level",
                                      "debug",
                                      "--log-file",
                                      "/x",
                                      "--export",
                                      "depth",
                                      "--from",
                                      "09:30",
                                      "--to",
                                      "10:00",
                                      "--replay",
                                      "ABAT@2027-01-04",
                                      "SYM"});
  ASSERT_TRUE(std::holds_alternative<Args>(outcome));
  // Designated initializers must follow the declaration order of Args, so moving a field there
  // means moving it here. The last member names the connection options that were given; --host and
  // --port are also on this command line but are not recorded in it.
  const Args expected{.symbol = "SYM",
                      .host = "h",
                      .port = 1,
                      .client_id = 2,
                      .ibkr_rows = 3,
                      .depth = 4,
                      .luld_ws_url = "ws://l",
                      .luld_enabled = true,
                      .chart = true,
                      .remote = "ws://r",
                      .api_key = "k",
                      .log_level = "debug",
                      .log_file = "/x",
                      .export_kind = "depth",
                      .from = "09:30",
                      .to = "10:00",
                      .replay = "ABAT@2027-01-04",
                      .connection_options_given = {"--remote", "--luld-ws-url", "--api-key"}};
  EXPECT_EQ(std::get<Args>(outcome), expected);
}

// A case states only its difference from a default Args. Since the whole record is compared, an
// option that also disturbs another field fails its case.
struct Accepted {
  std::vector<std::string> args;
  std::function<void(Args&)> change;  ///< what differs from the fallback record
};

TEST(ParseArgs, AcceptedCommandLines) {
  // The numeric cases sit on the edges of their ranges: 0 to 18446744073709551615 for the depth, 0
  // to 65535 for the port, and the full signed 32-bit range for the client ID.
  // RejectedCommandLines holds the values one step outside. "-2147483648" as a separate argument
  // also shows that a leading dash does not stop a value from being taken as one.
  const std::vector<Accepted> cases{
      {{"--depth", "0"}, [](Args& a) { a.depth = 0; }},
      {{"--depth", "+5"}, [](Args& a) { a.depth = 5; }},
      {{"--depth=20"}, [](Args& a) { a.depth = 20; }},
      {{"--depth", "007"}, [](Args& a) { a.depth = 7; }},  // decimal, not octal
      {{"--depth", "18446744073709551615"}, [](Args& a) { a.depth = std::numeric_limits<std::uint64_t>::max(); }},
      {{"--port", "65535"}, [](Args& a) { a.port = 65535; }},
      {{"--port=0"}, [](Args& a) { a.port = 0; }},
      {{"--client-id=-5"}, [](Args& a) { a.client_id = -5; }},
      {{"--client-id", "-2147483648"}, [](Args& a) { a.client_id = std::numeric_limits<std::int32_t>::min(); }},
      {{"--client-id", "+2147483647"}, [](Args& a) { a.client_id = std::numeric_limits<std::int32_t>::max(); }},
      {{"--ibkr-rows=-3"}, [](Args& a) { a.ibkr_rows = -3; }},
      {{"--luld-enabled"}, [](Args& a) { a.luld_enabled = true; }},
      {{"--chart"}, [](Args& a) { a.chart = true; }},
      {{"--api-key", ""},
       [](Args& a) {
         // A key given as "" differs from no key: the optional holds an empty string instead of
         // nothing, and the option still counts as given.
         a.api_key = "";
         a.connection_options_given = {"--api-key"};
       }},
      // an empty value, not "take the next argument"
      {{"--api-key="},
       [](Args& a) {
         a.api_key = "";
         a.connection_options_given = {"--api-key"};
       }},
      {{"--api-key=", "SYM"},
       [](Args& a) {
         // If the empty value were filled from the next argument, the key would become "SYM" and
         // the symbol would stay unset.
         a.api_key = "";
         a.symbol = "SYM";
         a.connection_options_given = {"--api-key"};
       }},
      {{"--api-key=a=b&c"},
       [](Args& a) {
         // Only the first '=' separates name from value, so "--api-key=a=b&c" keeps "a=b&c" whole.
         a.api_key = "a=b&c";
         a.connection_options_given = {"--api-key"};
       }},
      {{"--remote=ws://x:1/p?api_key=k"},
       [](Args& a) {
         // A key inside the URL stays part of the URL: api_key remains unset and only --remote is
         // recorded as given.
         a.remote = "ws://x:1/p?api_key=k";
         a.connection_options_given = {"--remote"};
       }},
      {{"  abat "}, [](Args& a) { a.symbol = "  abat "; }},  // trimmed later, by the connect step
      {{"--depth", "5", "SYM"},
       [](Args& a) {
         // The positional symbol may stand after the options or, as in the next case, before them,
         // with the same result.
         a.depth = 5;
         a.symbol = "SYM";
       }},
      {{"SYM", "--depth=5"},
       [](Args& a) {
         a.depth = 5;
         a.symbol = "SYM";
       }},
      {{"--", "--chart"}, [](Args& a) { a.symbol = "--chart"; }},
      {{"--host", "\xC3\xA9t\xC3\xA9"}, [](Args& a) { a.host = "\xC3\xA9t\xC3\xA9"; }},
      // An export: the kind, the day as the symbol, and a stretch of it.
      {{"--export", "trades", "ABAT@2027-01-04", "--from", "09:30", "--to=16:00"},
       [](Args& a) {
         // Parsing stores the symbol and its day as one string and the times as text; nothing is
         // split or converted at this stage.
         a.export_kind = "trades";
         a.symbol = "ABAT@2027-01-04";
         a.from = "09:30";
         a.to = "16:00";
       }},
      // A replay: the symbol with or without its day.
      {{"--replay", "abat"}, [](Args& a) { a.replay = "abat"; }},
      {{"--replay=ABAT@2027-01-04"}, [](Args& a) { a.replay = "ABAT@2027-01-04"; }},
      {{"--export=depth", "--to", "23:59"},
       [](Args& a) {
         // Neither a symbol nor --from is given here, and the line still parses. Code that runs an
         // export cannot rely on the parser to have demanded them.
         a.export_kind = "depth";
         a.to = "23:59";
       }},
  };
  for (const Accepted& c : cases) {
    SCOPED_TRACE(describe(c.args));
    // A fresh default record for each case keeps one case's change out of the next.
    Args expected;
    c.change(expected);
    const ParseOutcome outcome = parse(c.args);
    // A wrong kind of outcome ends the whole test here, before std::get could throw, so later
    // cases do not run. The output shows the parser's own message for a failure and "help" for any
    // other kind.
    ASSERT_TRUE(std::holds_alternative<Args>(outcome))
        << (std::holds_alternative<ParseFailed>(outcome) ? std::get<ParseFailed>(outcome).message : "help");
    EXPECT_EQ(std::get<Args>(outcome), expected);
  }
}

struct Rejected {
  std::vector<std::string> args;
  std::string names;  ///< the message must mention this
};

TEST(ParseArgs, RejectedCommandLinesNameTheCulprit) {
  // Numbers must match as a whole: spaces, hex, fractions, exponents and double signs are refused,
  // and so is "-0" for the port although its value is zero. Flags take no value, not even the
  // empty one in "--chart=". Words are case-sensitive, and times need two digits on both sides of
  // the colon. A lone \xC3 is broken UTF-8 and fails, while the complete pair \xC3\xA9 is accepted
  // above. A bad positional has no option name, so its message says SYMBOL; a surplus one is named
  // by its own text.
  const std::vector<Rejected> cases{
      {{"--depth", "-1"}, "--depth"},
      {{"--depth", "x"}, "--depth"},
      {{"--depth", ""}, "--depth"},
      {{"--depth", " 5"}, "--depth"},
      {{"--depth", "0x10"}, "--depth"},
      {{"--depth", "1.0"}, "--depth"},
      {{"--depth", "+-5"}, "--depth"},
      {{"--depth", "18446744073709551616"}, "--depth"},
      {{"--depth"}, "--depth"},
      {{"--port", "65536"}, "--port"},
      {{"--port", "-1"}, "--port"},
      {{"--port=-0"}, "--port"},
      {{"--client-id", "2147483648"}, "--client-id"},
      {{"--client-id", "-2147483649"}, "--client-id"},
      {{"--ibkr-rows", "1e3"}, "--ibkr-rows"},
      {{"--luld-enabled=false"}, "--luld-enabled"},
      {{"--luld-enabled=true"}, "--luld-enabled"},
      {{"--chart="}, "--chart"},
      {{"--log-level", "verbose"}, "--log-level"},
      {{"--log-level", "INFO"}, "--log-level"},
      {{"--export", "quotes"}, "--export"},
      {{"--export", "Trades"}, "--export"},
      {{"--from", "9:30"}, "--from"},
      {{"--from", "24:00"}, "--from"},
      {{"--to", "12:60"}, "--to"},
      {{"--to", "1200"}, "--to"},
      {{"--help=yes"}, "--help"},
      {{"ABAT", "MSFT"}, "MSFT"},
      {{"--foo"}, "--foo"},
      {{"-x"}, "-x"},
      {{"--remote", "ws://\xFF"}, "--remote"},
      {{"\xC3"}, "SYMBOL"},
      // A valid option on the same line does not rescue it.
      {{"--depth", "20", "--port", "70000"}, "--port"},
  };
  for (const Rejected& c : cases) {
    SCOPED_TRACE(describe(c.args));
    const ParseOutcome outcome = parse(c.args);
    ASSERT_TRUE(std::holds_alternative<ParseFailed>(outcome));
    const ParseFailed& failure = std::get<ParseFailed>(outcome);
    // A substring search leaves the wording free to change as long as the culprit is still named.
    EXPECT_NE(failure.message.find(c.names), std::string::npos) << failure.message;
    EXPECT_EQ(failure.usage_hint, "Run 'quillmark --help' for usage.");
  }
}

TEST(ParseArgs, FailureReportIsMessageThenHint) {
  // The program is started by its full path, yet the hint must show only the last component, "qm".
  const ParseOutcome outcome = parse({"--port", "65536"}, "/opt/bin/qm");
  ASSERT_TRUE(std::holds_alternative<ParseFailed>(outcome));
  const ParseFailed& failure = std::get<ParseFailed>(outcome);
  EXPECT_EQ(failure.usage_hint, "Run 'qm --help' for usage.");
  std::ostringstream out;
  report_parse_failure(failure, out);
  // The report ends both parts with a newline of its own, so neither the message nor the hint
  // should carry one.
  EXPECT_EQ(out.str(), failure.message + "\nRun 'qm --help' for usage.\n");
}

TEST(ParseArgs, HelpWinsWhereverItStands) {
  // The last case puts an invalid port before --help. The parser therefore cannot return at the
  // first bad value; it has to let a later help request override the failure.
  for (const std::vector<std::string>& args : std::vector<std::vector<std::string>>{
           {"--help"}, {"-h"}, {"SYM", "--depth", "5", "-h"}, {"--port", "70000", "--help"}}) {
    SCOPED_TRACE(describe(args));
    EXPECT_TRUE(std::holds_alternative<HelpRequested>(parse(args)));
  }
  // After "--" and as an option's value it is an ordinary argument.
  EXPECT_EQ(std::get<Args>(parse({"--", "--help"})).symbol, "--help");
  // An option that needs a value takes the next argument even if it looks like an option. If "-h"
  // were read as help, std::get would throw and the test would fail.
  EXPECT_EQ(std::get<Args>(parse({"--api-key", "-h"})).api_key, "-h");
}

/// The help line that starts (after its indent) with `name`, or "" when there is none.
std::string help_line(const std::string& help, const std::string& name) {
  std::istringstream lines(help);
  for (std::string line; std::getline(lines, line);) {
    // A blank or all-space line yields npos and is skipped by the test below.
    const auto at = line.find_first_not_of(' ');
    // The name must be followed by a space or the end of the line, so searching for "--luld" does
    // not stop at "--luld-enabled".
    if (at != std::string::npos && line.compare(at, name.size(), name) == 0 &&
        (at + name.size() == line.size() || line[at + name.size()] == ' ')) {
      return line;
    }
  }
  // An empty result is unambiguous for a non-empty name, since a matching line contains at least
  // that name.
  return {};
}

TEST(ParseArgs, HelpListsEveryOptionWithValueNameHelpAndDefault) {
  const ParseOutcome outcome = parse({"--help"}, "./build/quillmark");
  ASSERT_TRUE(std::holds_alternative<HelpRequested>(outcome));
  const std::string help = std::get<HelpRequested>(outcome).text;

  // rfind with position 0 can match only at the very start, so this is a starts-with check.
  EXPECT_EQ(help.rfind("Level II market depth viewer\n", 0), 0u) << help;
  // The leading newline in this and the next two patterns requires the text to begin a line.
  EXPECT_NE(help.find("\nUsage: quillmark [OPTIONS] [SYMBOL]\n"), std::string::npos) << help;
  EXPECT_NE(help.find("\nArguments:\n"), std::string::npos) << help;
  EXPECT_NE(help.find("\nOptions:\n"), std::string::npos) << help;

  struct Entry {
    std::string name, help, default_shown;
  };
  // The table follows the order in which the help must list its entries. Name, help text and
  // default have to share one line, however long, because help_line returns a single line.
  const std::vector<Entry> entries{
      {"[SYMBOL]", "Stock symbol (e.g. ABAT). Optional for GUI \u2014 prompts if omitted", ""},
      {"--host <HOST>", "IBKR host", "[default: 127.0.0.1]"},
      {"--port <PORT>", "IBKR port", "[default: 30401]"},
      {"--client-id <CLIENT_ID>", "IBKR client ID", "[default: 1100]"},
      {"--ibkr-rows <IBKR_ROWS>", "Number of depth rows to request from IBKR", "[default: 10]"},
      {"--depth <DEPTH>", "Initial display depth (runtime-adjustable with +/- keys)", "[default: 15]"},
      {"--luld-ws-url <LULD_WS_URL>", "Corvane API LULD WebSocket URL (ws://host:port/api/ws/luld)",
       "[default: ws://127.0.0.1:30083/api/ws/luld]"},
      {"--luld-enabled", "Enable LULD price band display on startup", ""},
      {"--chart", "Enable price chart on startup", ""},
      {"--remote <REMOTE>", "Remote WebSocket URL for L2 relay", "[default: ws://127.0.0.1:30083/api/ws/l2]"},
      {"--api-key <API_KEY>",
       "API key for corvane-api WebSocket endpoints (LULD and remote L2) Can also embed in the URL as "
       "?api_key=<key>",
       ""},
      {"--log-level <LOG_LEVEL>", "Log level (trace, debug, info, warn, error)", "[default: info]"},
      {"--log-file <LOG_FILE>", "Write the log to this file (appended, created private) instead of standard output",
       ""},
      {"--export <trades|depth>",
       "Write the journal's trades or depth records of SYMBOL@YYYY-MM-DD as CSV to standard output and exit (no "
       "window)",
       ""},
      {"--from <HH:MM>", "With --export: from this New York time on", ""},
      {"--to <HH:MM>", "With --export: up to this New York time", ""},
      {"--version", "Print the name and version", ""},
      {"-h, --help", "Print help", ""},
  };
  // Zero works as the start because the title comes first, so even the first entry lies at a
  // position above it.
  std::size_t previous = 0;
  for (const Entry& entry : entries) {
    SCOPED_TRACE(entry.name);
    const std::string line = help_line(help, entry.name);
    ASSERT_FALSE(line.empty()) << help;
    EXPECT_NE(line.find(entry.help), std::string::npos) << line;
    if (entry.default_shown.empty()) {
      // An entry without a default must not show one, which covers the flags as well as optional
      // values such as the API key.
      EXPECT_EQ(line.find("[default:"), std::string::npos) << line;
    } else {
      // Compares the tail of the line: for "[default: 10]" the last 13 characters. Anything after
      // the default, even a trailing space, fails.
      EXPECT_EQ(line.substr(line.size() - entry.default_shown.size()), entry.default_shown) << line;
    }
    const std::size_t at = help.find(line);
    EXPECT_GT(at, previous) << "listed out of order";
    previous = at;
  }
}

}  // namespace
}  // namespace quillmark
