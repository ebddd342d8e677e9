#include "src/config.hpp"

#include <algorithm>
#include <charconv>
#include <filesystem>
#include <iostream>
#include <string_view>
#include <system_error>  // std::errc
#include <type_traits>
#include <vector>

#include <CLI/CLI.hpp>

#include "src/utf8.hpp"

namespace quillmark {
namespace {

constexpr const char* program_name = "quillmark";
constexpr const char* about_text = "Level II market depth viewer";

/// A decimal integer of type T: an optional sign ('+', or '-' for signed types), then ASCII digits only.
/// No blanks, no base prefixes, no fractions; out-of-range values are rejected rather than wrapped.
template <typename T>
std::optional<T> parse_decimal(std::string_view text) {
  if (!text.empty() && text.front() == '+') {
    text.remove_prefix(1);
  } else if (!text.empty() && text.front() == '-') {
    if constexpr (std::is_unsigned_v<T>) {
      return std::nullopt;
    }
    if (text.size() < 2 || text[1] < '0' || text[1] > '9') {
      return std::nullopt;
    }
  }
  if (text.empty() || (text.front() != '-' && (text.front() < '0' || text.front() > '9'))) {
    return std::nullopt;
  }
  T value{};
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value, 10);
  if (error != std::errc{} || end != text.data() + text.size()) {
    return std::nullopt;
  }
  return value;
}

/// A flag takes no value; every other option takes exactly one.
bool is_flag(const CLI::Option* opt) { return opt->get_items_expected_max() == 0; }

/// Rejects a value that is not a decimal integer of type T; `rule` says what was expected.
template <typename T>
CLI::Validator decimal_check(std::string rule) {
  return CLI::Validator(
      [rule = std::move(rule)](std::string& value) -> std::string {
        return parse_decimal<T>(value) ? std::string{} : "Value " + value + " is not " + rule;
      },
      "");
}

/// Rejects a string that is not valid UTF-8 (without echoing its bytes).
CLI::Validator utf8_check() {
  return CLI::Validator(
      [](std::string& value) -> std::string {
        return is_valid_utf8(value) ? std::string{} : "Value is not valid UTF-8";
      },
      "");
}

/// Help layout: about text, usage line, then each entry as `--name <VALUE>  help [default: x]`.
class HelpFormatter final : public CLI::Formatter {
 public:
  HelpFormatter() {
    column_width(36);
    label("Positionals", "Arguments");
  }

  std::string make_description(const CLI::App* app) const override { return app->get_description() + "\n\n"; }

  std::string make_option_usage(const CLI::Option* opt) const override { return make_option_name(opt, true); }

  std::string make_option_name(const CLI::Option* opt, bool is_positional) const override {
    if (is_positional) {
      return "[" + opt->get_name() + "]";  // the symbol is optional
    }
    // Short names first; a long-only option is indented so every long name lines up.
    std::string name;
    for (const std::string& short_name : opt->get_snames()) {
      name += "-" + short_name + ", ";
    }
    if (name.empty()) {
      name = "    ";
    }
    for (const std::string& long_name : opt->get_lnames()) {
      name += "--" + long_name;
    }
    return name;
  }

  std::string make_option_opts(const CLI::Option* opt) const override {
    return is_flag(opt) || opt->get_positional() ? std::string{} : " <" + opt->get_type_name() + ">";
  }

  std::string make_option_desc(const CLI::Option* opt) const override {
    const std::string fallback = opt->get_default_str();
    return fallback.empty() ? opt->get_description() : opt->get_description() + " [default: " + fallback + "]";
  }
};

/// Adds a numeric option that stores into `field`; the field's current value is shown as the default.
template <typename T>
void add_number(CLI::App& app, const std::string& name, T& field, const char* value_name, const std::string& help,
                std::string rule) {
  app.add_option_function<std::string>(
         name, [&field](const std::string& value) { field = *parse_decimal<T>(value); }, help)
      ->check(decimal_check<T>(std::move(rule)))
      ->type_name(value_name)
      ->default_str(std::to_string(field));
}

/// Adds a string option that stores into `field`; the field's current value is shown as the default.
CLI::Option* add_text(CLI::App& app, const std::string& name, std::string& field, const char* value_name,
                      const std::string& help) {
  return app
      .add_option_function<std::string>(
          name, [&field](const std::string& value) { field = value; }, help)
      ->check(utf8_check())
      ->type_name(value_name)
      ->default_str(field);
}

/// Adds a string option or positional without a default; given, even as "", it is present.
void add_optional_text(CLI::App& app, const std::string& name, std::optional<std::string>& field,
                       const char* value_name, const std::string& help) {
  app.add_option_function<std::string>(
         name, [&field](const std::string& value) { field = value; }, help)
      ->check(utf8_check())
      ->type_name(value_name);
}

/// Accepts the five level names; without a description of its own, as the help already names them.
CLI::Validator log_level_check() {
  return CLI::Validator(
      [](std::string& value) -> std::string {
        for (const char* level : {"trace", "debug", "info", "warn", "error"}) {
          if (value == level) return {};
        }
        return value + " is not one of trace, debug, info, warn, error";
      },
      "");
}

/// Accepts `values` only.
CLI::Validator one_of_check(std::vector<std::string> values) {
  return CLI::Validator(
      [values = std::move(values)](std::string& value) -> std::string {
        for (const auto& v : values) {
          if (value == v) return {};
        }
        std::string names;
        for (const auto& v : values) names += (names.empty() ? "" : " or ") + v;
        return value + " is not " + names;
      },
      "");
}

/// Accepts a time of day written HH:MM (00:00 to 23:59).
CLI::Validator time_of_day_check() {
  return CLI::Validator(
      [](std::string& value) -> std::string {
        const bool shaped = value.size() == 5 && value[2] == ':' && std::all_of(value.begin(), value.end(), [](char c) {
                              return c == ':' || (c >= '0' && c <= '9');
                            });
        if (shaped && std::stoi(value.substr(0, 2)) < 24 && std::stoi(value.substr(3, 2)) < 60) return {};
        return value + " is not a time HH:MM";
      },
      "");
}

/// Declares every option of `Args`, in the order of the help listing, storing into `args`.
void declare_options(CLI::App& app, Args& args) {
  app.description(about_text);
  app.formatter(std::make_shared<HelpFormatter>());
  app.option_defaults()->group("Options");

  add_optional_text(app, "SYMBOL", args.symbol, "SYMBOL",
                    "Stock symbol (e.g. ABAT). Optional for GUI \u2014 prompts if omitted");
  add_text(app, "--host", args.host, "HOST", "IBKR host");
  add_number(app, "--port", args.port, "PORT", "IBKR port", "an integer from 0 to 65535");
  add_number(app, "--client-id", args.client_id, "CLIENT_ID", "IBKR client ID", "a 32-bit signed integer");
  add_number(app, "--ibkr-rows", args.ibkr_rows, "IBKR_ROWS", "Number of depth rows to request from IBKR",
             "a 32-bit signed integer");
  add_number(app, "--depth", args.depth, "DEPTH", "Initial display depth (runtime-adjustable with +/- keys)",
             "a non-negative integer that fits 64 bits");
  add_text(app, "--luld-ws-url", args.luld_ws_url, "LULD_WS_URL",
           "Corvane API LULD WebSocket URL (ws://host:port/api/ws/luld)");
  app.add_flag("--luld-enabled", args.luld_enabled, "Enable LULD price band display on startup");
  app.add_flag("--chart", args.chart, "Enable price chart on startup");
  add_text(app, "--remote", args.remote, "REMOTE", "Remote WebSocket URL for L2 relay");
  add_optional_text(app, "--api-key", args.api_key, "API_KEY",
                    "API key for corvane-api WebSocket endpoints (LULD and remote L2) Can also embed in the URL as "
                    "?api_key=<key>");
  add_text(app, "--log-level", args.log_level, "LOG_LEVEL", "Log level (trace, debug, info, warn, error)")
      ->check(log_level_check());
  add_optional_text(app, "--log-file", args.log_file, "LOG_FILE",
                    "Write the log to this file (appended, created private) instead of standard output");
  add_optional_text(app, "--export", args.export_kind, "trades|depth",
                    "Write the journal's trades or depth records of SYMBOL@YYYY-MM-DD as CSV to standard output "
                    "and exit (no window)");
  app.get_option("--export")->check(one_of_check({"trades", "depth"}));
  add_optional_text(app, "--from", args.from, "HH:MM", "With --export: from this New York time on");
  app.get_option("--from")->check(time_of_day_check());
  add_optional_text(app, "--to", args.to, "HH:MM", "With --export: up to this New York time");
  app.get_option("--to")->check(time_of_day_check());
  add_optional_text(app, "--replay", args.replay, "SYMBOL[@YYYY-MM-DD]",
                    "Replay the journal of SYMBOL on that New York day (default: today) instead of a live feed");
  // Answered before the parser runs (see version_requested); declared so that the help lists it.
  app.add_flag_callback(
      "--version", [] {}, "Print the name and version");
  app.set_help_flag("-h,--help", "Print help");  // declared last so it is listed last
}

/// The name the program was started under: the file name of argv[0], or "quillmark" when there is none.
std::string started_name(int argc, const char* const* argv) {
  if (argc < 1 || argv == nullptr || argv[0] == nullptr) {
    return program_name;
  }
  std::string name = std::filesystem::path(argv[0]).filename().string();
  return name.empty() ? std::string(program_name) : name;
}

/// What the first pass over the arguments found.
struct Prescan {
  std::vector<std::string> tokens;  ///< the arguments to hand to the parser, in order
  bool help = false;
  std::optional<std::string> error;
};

/// Mends what the parser would get wrong on its own: a value given to a flag (`--chart=true`) is an error,
/// `--opt=` is an empty value (not "take the next argument"), and `-h`/`--help` wins over later errors.
/// An option that takes a value consumes the next argument whatever it looks like, as the parser does.
Prescan prescan(const CLI::App& app, int argc, const char* const* argv) {
  Prescan scan;
  for (int i = 1; i < argc; ++i) {
    const std::string token = argv[i] != nullptr ? argv[i] : "";
    if (token == "--") {
      for (; i < argc; ++i) {
        scan.tokens.emplace_back(argv[i] != nullptr ? argv[i] : "");
      }
      break;
    }
    if (token == "-h") {
      scan.help = true;
      return scan;
    }
    if (token.size() > 2 && token.starts_with("--")) {
      const std::size_t equals = token.find('=');
      const std::string name = token.substr(0, equals);
      if (const CLI::Option* opt = app.get_option_no_throw(name); opt != nullptr) {
        if (is_flag(opt)) {
          if (equals != std::string::npos) {
            scan.error = name + ": this flag takes no value (got " + token + ")";
            return scan;
          }
          if (opt == app.get_help_ptr()) {
            scan.help = true;
            return scan;
          }
        } else if (equals == std::string::npos) {
          scan.tokens.push_back(token);
          if (i + 1 < argc) {
            ++i;
            scan.tokens.emplace_back(argv[i] != nullptr ? argv[i] : "");
          }
          continue;
        } else if (equals + 1 == token.size()) {
          scan.tokens.push_back(name);
          scan.tokens.emplace_back();
          continue;
        }
      }
    }
    scan.tokens.push_back(token);
  }
  return scan;
}

}  // namespace

ParseOutcome parse_args(int argc, const char* const* argv) {
  const std::string name = started_name(argc, argv);
  const std::string hint = "Run '" + name + " --help' for usage.";

  Args args;
  CLI::App app;
  app.name(name);
  declare_options(app, args);

  Prescan scan = prescan(app, argc, argv);
  if (scan.help) {
    return HelpRequested{app.help()};
  }
  if (scan.error) {
    return ParseFailed{std::move(*scan.error), hint};
  }

  // The parser takes its arguments last-first.
  std::vector<std::string> reversed(scan.tokens.rbegin(), scan.tokens.rend());
  try {
    app.parse(std::move(reversed));
    for (const char* option : {"--remote", "--luld-ws-url", "--api-key"}) {
      if (app.count(option) > 0) args.connection_options_given.emplace_back(option);
    }
  } catch (const CLI::CallForHelp&) {
    return HelpRequested{app.help()};
  } catch (const CLI::ParseError& error) {
    return ParseFailed{error.what(), hint};
  }
  return args;
}

void report_parse_failure(const ParseFailed& failure, std::ostream& out) {
  out << failure.message << '\n' << failure.usage_hint << '\n';
  out.flush();
}

void report_parse_failure(const ParseFailed& failure) { report_parse_failure(failure, std::cerr); }

}  // namespace quillmark
