#include "app/commands/dispatcher.hpp"

#include <array>
#include <exception>
#include <string>
#include <limits>
#include <optional>
#include <utility>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/strand.hpp>
#include <fmt/format.h>
#include <spdlog/spdlog.h>

#include "app/alerts/alert.hpp"
#include "app/alerts/alert_commands.hpp"
#include "app/chart/chart_commands.hpp"
#include "app/commands/state_commands.hpp"
#include "app/commands/view_commands.hpp"
#include "app/connection/connect.hpp"
#include "app/orderflow/orderflow_commands.hpp"
#include "app/replay/replay_commands.hpp"
#include "app/settings/settings_commands.hpp"
#include "app/settings/settings.hpp"

namespace quillmark::app {
namespace {

using boost::asio::awaitable;

// Takes the named arguments of one command out of the page's JSON object, each as a Result whose error is the
// page's refusal. Keys the command does not use are ignored; a non-object counts as an object without keys.
class Arguments {
 public:
  Arguments(std::string_view command, const nlohmann::json& args) : command_(command), args_(args) {}

  Result<std::string> string(std::string_view key) const {
    const auto* value = find(key);
    if (value == nullptr) return missing(key);
    if (!value->is_string()) return invalid(key, reader_description<std::string>(*value));
    return value->get<std::string>();
  }

  Result<bool> boolean(std::string_view key) const {
    const auto* value = find(key);
    if (value == nullptr) return missing(key);
    if (!value->is_boolean()) return invalid(key, reader_description<bool>(*value));
    return value->get<bool>();
  }

  // An optional boolean: a missing key or null gives none.
  Result<std::optional<bool>> optional_boolean(std::string_view key) const {
    const auto* value = find(key);
    if (value == nullptr || value->is_null()) return std::optional<bool>();
    auto given = boolean(key);
    if (!given) return given.error();
    return std::optional<bool>(*given);
  }

  // A size the user may leave empty: a missing key gives none; null gives an empty inner value; otherwise a
  // JSON integer from 1 up.
  Result<std::optional<std::optional<std::int64_t>>> optional_size(std::string_view key) const {
    using Size = std::optional<std::optional<std::int64_t>>;
    const auto* value = find(key);
    if (value == nullptr) return Size();
    if (value->is_null()) return Size(std::optional<std::int64_t>());
    const auto number = count(key);
    if (!number) return number.error();
    if (*number < 1 || *number > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
      return invalid(key, fmt::format("number {} is not a whole number from 1 up", value->dump()));
    }
    return Size(static_cast<std::int64_t>(*number));
  }

  // An optional count: a missing key or null gives none.
  Result<std::optional<std::uint64_t>> optional_count(std::string_view key) const {
    const auto* value = find(key);
    if (value == nullptr || value->is_null()) return std::optional<std::uint64_t>();
    auto number = count(key);
    if (!number) return number.error();
    return std::optional<std::uint64_t>(*number);
  }

  // An optional count from `low` to `high`: a missing key or null gives none.
  Result<std::optional<std::uint64_t>> optional_count_in(std::string_view key, std::uint64_t low,
                                                         std::uint64_t high) const {
    auto number = optional_count(key);
    if (number && *number && (**number < low || **number > high)) {
      return invalid(key, fmt::format("number {} is not a whole number from {} to {}", **number, low, high));
    }
    return number;
  }

  // An alert as the page writes it, checked whole (`parse_alert`): the first bad key is the one reported.
  Result<Alert> alert(std::string_view key, AlertIdRule ids) const {
    const auto* value = find(key);
    if (value == nullptr) return missing(key);
    auto alert = parse_alert(*value, ids);
    if (!alert) return invalid(key, alert.error().message);
    return alert;
  }

  // A whole number of either sign, for a body that states its own range.
  Result<std::int64_t> integer(std::string_view key) const {
    const auto* value = find(key);
    if (value == nullptr) return missing(key);
    if (value->is_number_integer() && !value->is_number_unsigned()) return value->get<std::int64_t>();
    if (value->is_number_unsigned() && value->get<std::uint64_t>() <= std::numeric_limits<std::int64_t>::max()) {
      return static_cast<std::int64_t>(value->get<std::uint64_t>());
    }
    return invalid(key, fmt::format("{} is not a whole number", value->dump()));
  }

  // An optional whole number: a missing key or null gives none.
  Result<std::optional<std::int64_t>> optional_integer(std::string_view key) const {
    const auto* value = find(key);
    if (value == nullptr || value->is_null()) return std::optional<std::int64_t>();
    auto number = integer(key);
    if (!number) return number.error();
    return std::optional<std::int64_t>(*number);
  }

  // The value as the page sent it, for a body that reads it itself.
  // Any value; a missing key gives null.
  Result<nlohmann::json> optional_value(std::string_view key) const {
    const auto* found = find(key);
    return found == nullptr ? nlohmann::json(nullptr) : *found;
  }

  // An optional text: a missing key or null gives none.
  Result<std::optional<std::string>> optional_string(std::string_view key) const {
    const auto* value = find(key);
    if (value == nullptr || value->is_null()) return std::optional<std::string>();
    auto text = string(key);
    if (!text) return text.error();
    return std::optional<std::string>(*text);
  }

  Result<nlohmann::json> value(std::string_view key) const {
    const auto* found = find(key);
    if (found == nullptr) return missing(key);
    return *found;
  }

  // A count such as a depth: a JSON integer that is not negative. The JSON reader would quietly wrap a
  // negative number and truncate a fraction, so those are refused here.
  Result<std::uint64_t> count(std::string_view key) const {
    const auto* value = find(key);
    if (value == nullptr) return missing(key);
    if (!value->is_number()) return invalid(key, reader_description<std::uint64_t>(*value));
    if (value->is_number_unsigned()) return value->get<std::uint64_t>();
    if (value->is_number_integer() && value->get<std::int64_t>() >= 0) {
      return static_cast<std::uint64_t>(value->get<std::int64_t>());
    }
    return invalid(key, fmt::format("number {} is not a non-negative integer", value->dump()));
  }

 private:
  const nlohmann::json* find(std::string_view key) const {
    if (args_.is_object()) {
      const auto it = args_.find(key);
      if (it != args_.end()) return &*it;
    }
    return nullptr;
  }

  Error missing(std::string_view key) const {
    return fail(fmt::format("command {} missing required key {}", command_, key));
  }

  Error invalid(std::string_view key, std::string_view description) const {
    return fail(fmt::format("invalid args `{}` for command `{}`: {}", key, command_, description));
  }

  // What the JSON reader says when asked for a T it does not hold, without its exception-id prefix.
  template <typename T>
  static std::string reader_description(const nlohmann::json& value) {
    try {
      (void)value.get<T>();
    } catch (const nlohmann::json::exception& error) {
      std::string_view text = error.what();
      if (const auto end = text.find("] "); text.starts_with("[json.exception") && end != std::string_view::npos) {
        text.remove_prefix(end + 2);
      }
      return std::string(text);
    }
    return "unexpected value " + value.dump();
  }

  std::string_view command_;
  const nlohmann::json& args_;
};

/// A command's body, ready to be awaited, or the refusal of its arguments.
using Body = Result<awaitable<CommandOutcome>>;

/// The body `start` makes of the arguments read, or the refusal of the first that failed in parameter order.
template <class Start, class... Values>
Body with_args(Start start, Result<Values>... read) {
  std::optional<Error> refused;
  ((refused || read ? void() : void(refused = read.error())), ...);
  if (refused) return *refused;
  return start(std::move(*read)...);
}

/// Takes a command's arguments and returns its body.
using Start = Body (*)(AppContext, const Arguments&);

struct Command {
  std::string_view name;
  Start start;
};

// Every argument is read before the body is made; the first bad one in parameter order is the one reported. A new
// command is one more entry here, its body declared in the header beside it.
constexpr auto commands = std::to_array<Command>({
    {"connect",
     [](AppContext ctx, const Arguments& args) {
       return with_args([&](std::string symbol,
                            std::uint64_t depth) { return connect_command(std::move(ctx), std::move(symbol), depth); },
                        args.string("symbol"), args.count("depth"));
     }},
    {"disconnect", [](AppContext ctx, const Arguments&) { return Body(disconnect_command(std::move(ctx))); }},
    {"set_depth",
     [](AppContext ctx, const Arguments& args) {
       return with_args([&](std::uint64_t depth) { return set_depth_command(std::move(ctx), depth); },
                        args.count("depth"));
     }},
    {"set_stats_visible",
     [](AppContext ctx, const Arguments& args) {
       return with_args([&](bool visible) { return set_stats_visible_command(std::move(ctx), visible); },
                        args.boolean("visible"));
     }},
    {"set_always_on_top",
     [](AppContext ctx, const Arguments& args) {
       return with_args([&](bool enabled) { return set_always_on_top_command(std::move(ctx), enabled); },
                        args.boolean("enabled"));
     }},
    {"set_luld_enabled",
     [](AppContext ctx, const Arguments& args) {
       return with_args([&](bool enabled) { return set_luld_enabled_command(std::move(ctx), enabled); },
                        args.boolean("enabled"));
     }},
    {"get_state", [](AppContext ctx, const Arguments&) { return Body(get_state_command(std::move(ctx))); }},
    {"start_replay",
     [](AppContext ctx, const Arguments& args) {
       return with_args(
           [&](std::string symbol, std::optional<std::string> day) {
             return replay::start_replay_command(std::move(ctx), std::move(symbol), std::move(day));
           },
           args.string("symbol"), args.optional_string("day"));
     }},
    {"replay_control",
     [](AppContext ctx, const Arguments& args) {
       return with_args(
           [&](std::string action, nlohmann::json speed, std::optional<std::int64_t> time_ms) {
             return replay::replay_control_command(std::move(ctx), std::move(action), std::move(speed), time_ms);
           },
           args.string("action"), args.optional_value("speed"), args.optional_integer("timeMs"));
     }},
    {"list_journals", [](AppContext ctx, const Arguments&) { return Body(replay::list_journals_command(std::move(ctx))); }},
    {"get_settings", [](AppContext ctx, const Arguments&) { return Body(get_settings_command(std::move(ctx))); }},
    {"save_settings",
     [](AppContext ctx, const Arguments& args) {
       // The dialog's display settings; a caller that sends only the connection settings keeps them.
       return with_args(
           [&](std::string remote, std::string api_key, std::string luld_ws_url,
               std::optional<std::optional<std::int64_t>> large_print_size, std::optional<bool> colour_blind_safe,
               std::optional<bool> journal_enabled) {
             return save_settings_command(std::move(ctx), std::move(remote), std::move(api_key), std::move(luld_ws_url),
                                          DisplayChanges{large_print_size, colour_blind_safe, journal_enabled});
           },
           args.string("remote"), args.string("apiKey"), args.string("luldWsUrl"), args.optional_size("largePrintSize"),
           args.optional_boolean("colourBlindSafe"), args.optional_boolean("journalEnabled"));
     }},
    {"get_display_settings",
     [](AppContext ctx, const Arguments&) { return Body(get_display_settings_command(std::move(ctx))); }},
    {"set_zoom",
     [](AppContext ctx, const Arguments& args) {
       return with_args([&](std::uint64_t zoom) { return set_zoom_command(std::move(ctx), zoom); },
                        args.count("zoomPercent"));
     }},
    {"close_window", [](AppContext ctx, const Arguments&) { return Body(close_window_command(std::move(ctx))); }},
    {"get_chart_history",
     [](AppContext ctx, const Arguments& args) {
       return with_args(
           [&](std::optional<std::uint64_t> since, std::optional<std::uint64_t> reduce_to) {
             return get_chart_history_command(std::move(ctx), since, reduce_to);
           },
           args.optional_count("since"), args.optional_count_in("reduceTo", 1, max_chart_buckets));
     }},
    {"set_grouping",
     [](AppContext ctx, const Arguments& args) {
       return with_args(
           [&](std::uint64_t multiplier) {
             // Out of the offered steps, a huge count reads as "not offered", not as a wrapped negative number.
             const auto clamped = static_cast<std::int64_t>(std::min<std::uint64_t>(multiplier, 1'000'000));
             return set_grouping_command(std::move(ctx), clamped);
           },
           args.count("multiplier"));
     }},
    {"set_chart_visible",
     [](AppContext ctx, const Arguments& args) {
       return with_args([&](bool visible) { return set_chart_visible_command(std::move(ctx), visible); },
                        args.boolean("visible"));
     }},
    {"set_book_width",
     [](AppContext ctx, const Arguments& args) {
       return with_args([&](std::uint64_t width) { return set_book_width_command(std::move(ctx), width); },
                        args.count("width"));
     }},
    {"set_ladder_columns",
     [](AppContext ctx, const Arguments& args) {
       return with_args(
           [&](nlohmann::json columns) { return set_ladder_columns_command(std::move(ctx), std::move(columns)); },
           args.value("columns"));
     }},
    {"set_flow_window",
     [](AppContext ctx, const Arguments& args) {
       return with_args([&](std::int64_t seconds) { return set_flow_window_command(std::move(ctx), seconds); },
                        args.integer("seconds"));
     }},
    {"set_flow_min_change",
     [](AppContext ctx, const Arguments& args) {
       return with_args([&](std::int64_t shares) { return set_flow_min_change_command(std::move(ctx), shares); },
                        args.integer("shares"));
     }},
    {"set_cvd_filter",
     [](AppContext ctx, const Arguments& args) {
       return with_args(
           [&](std::optional<std::int64_t> min_size, std::optional<std::int64_t> max_size) {
             return set_cvd_filter_command(std::move(ctx), min_size, max_size);
           },
           args.optional_integer("minSize"), args.optional_integer("maxSize"));
     }},
    {"set_cvd_reset_at_open",
     [](AppContext ctx, const Arguments& args) {
       return with_args([&](bool enabled) { return set_cvd_reset_at_open_command(std::move(ctx), enabled); },
                        args.boolean("enabled"));
     }},
    {"reset_cvd", [](AppContext ctx, const Arguments&) { return Body(reset_cvd_command(std::move(ctx))); }},
    {"list_alerts",
     [](AppContext ctx, const Arguments& args) {
       return with_args([&](std::string symbol) { return list_alerts_command(std::move(ctx), std::move(symbol)); },
                        args.string("symbol"));
     }},
    {"add_alert",
     [](AppContext ctx, const Arguments& args) {
       return with_args(
           [&](std::string symbol, Alert alert) { return add_alert_command(std::move(ctx), std::move(symbol), alert); },
           args.string("symbol"), args.alert("alert", AlertIdRule::ignored));
     }},
    {"update_alert",
     [](AppContext ctx, const Arguments& args) {
       return with_args([&](std::string symbol,
                            Alert alert) { return update_alert_command(std::move(ctx), std::move(symbol), alert); },
                        args.string("symbol"), args.alert("alert", AlertIdRule::required));
     }},
    {"remove_alert",
     [](AppContext ctx, const Arguments& args) {
       return with_args([&](std::string symbol,
                            std::uint64_t id) { return remove_alert_command(std::move(ctx), std::move(symbol), id); },
                        args.string("symbol"), args.count("id"));
     }},
    {"set_alerts_muted",
     [](AppContext ctx, const Arguments& args) {
       return with_args([&](bool muted) { return set_alerts_muted_command(std::move(ctx), muted); },
                        args.boolean("muted"));
     }},
});

awaitable<CommandOutcome> run_command(AppContext context, std::string name, nlohmann::json args) {
  const Command* command = nullptr;
  for (const auto& candidate : commands) {
    if (candidate.name == name) {
      command = &candidate;
      break;
    }
  }
  if (command == nullptr) co_return fail(fmt::format("Command {} not found", name));

  // Take the arguments; a missing or mistyped one answers the page before the body runs.
  auto body = command->start(std::move(context), Arguments(name, args));
  if (!body) co_return body.error();

  // Run the body.
  co_return co_await std::move(*body);
}

}  // namespace

void dispatch_command(const boost::asio::any_io_executor& executor, AppContext context, std::string name,
                      nlohmann::json args, CommandReply reply) {
  auto label = name;
  // Each command runs on its own strand, like every other task of the runtime.
  boost::asio::co_spawn(
      boost::asio::make_strand(executor), run_command(std::move(context), std::move(name), std::move(args)),
      [reply = std::move(reply), label = std::move(label)](std::exception_ptr error, CommandOutcome outcome) {
        if (!error) {
          reply(std::move(outcome));
          return;
        }
        // A body that throws still answers the page, so its promise never hangs.
        std::string what = "unknown error";
        try {
          std::rethrow_exception(error);
        } catch (const std::exception& e) {
          what = e.what();
        } catch (...) {
        }
        spdlog::error("Command {} failed: {}", label, what);
        reply(fail(fmt::format("Command {} failed: {}", label, what)));
      });
}

}  // namespace quillmark::app
