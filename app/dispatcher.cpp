#include "app/dispatcher.hpp"

#include <array>
#include <exception>
#include <limits>
#include <optional>
#include <utility>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/strand.hpp>
#include <fmt/format.h>
#include <spdlog/spdlog.h>

#include "app/alert.hpp"
#include "app/commands.hpp"
#include "app/settings.hpp"

namespace quillmark::app {
namespace {

using boost::asio::awaitable;

/// Why a call was refused before its body ran.
struct Rejection {
  std::string message;
};

// Takes the named arguments of one command out of the page's JSON object. Keys the command does not use
// are ignored; a non-object counts as an object without keys.
class Arguments {
 public:
  Arguments(std::string_view command, const nlohmann::json& args) : command_(command), args_(args) {}

  std::string string(std::string_view key) const {
    const auto& value = find(key);
    if (!value.is_string()) invalid(key, reader_description<std::string>(value));
    return value.get<std::string>();
  }

  bool boolean(std::string_view key) const {
    const auto& value = find(key);
    if (!value.is_boolean()) invalid(key, reader_description<bool>(value));
    return value.get<bool>();
  }

  // An optional boolean: a missing key or null gives none.
  std::optional<bool> optional_boolean(std::string_view key) const {
    const auto* value = find_optional(key);
    if (value == nullptr || value->is_null()) return std::nullopt;
    return boolean(key);
  }

  // A size the user may leave empty: a missing key gives none; null gives an empty inner value; otherwise a
  // JSON integer from 1 up.
  std::optional<std::optional<std::int64_t>> optional_size(std::string_view key) const {
    const auto* value = find_optional(key);
    if (value == nullptr) return std::nullopt;
    if (value->is_null()) return std::optional<std::int64_t>{};
    const auto number = count(key);
    if (number < 1 || number > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
      invalid(key, fmt::format("number {} is not a whole number from 1 up", value->dump()));
    }
    return std::optional<std::int64_t>(static_cast<std::int64_t>(number));
  }

  // An optional count: a missing key or null gives none.
  std::optional<std::uint64_t> optional_count(std::string_view key) const {
    const auto* value = find_optional(key);
    if (value == nullptr || value->is_null()) return std::nullopt;
    return count(key);
  }

  // An optional count from `low` to `high`: a missing key or null gives none.
  std::optional<std::uint64_t> optional_count_in(std::string_view key, std::uint64_t low, std::uint64_t high) const {
    const auto number = optional_count(key);
    if (number && (*number < low || *number > high)) {
      invalid(key, fmt::format("number {} is not a whole number from {} to {}", *number, low, high));
    }
    return number;
  }

  // An alert as the page writes it, checked whole (`parse_alert`): the first bad key is the one reported.
  Alert alert(std::string_view key, AlertIdRule ids) const {
    auto alert = parse_alert(find(key), ids);
    if (!alert) invalid(key, alert.error().message);
    return *alert;
  }

  // A count such as a depth: a JSON integer that is not negative. The JSON reader would quietly wrap a
  // negative number and truncate a fraction, so those are refused here.
  std::uint64_t count(std::string_view key) const {
    const auto& value = find(key);
    if (!value.is_number()) invalid(key, reader_description<std::uint64_t>(value));
    if (value.is_number_unsigned()) return value.get<std::uint64_t>();
    if (value.is_number_integer() && value.get<std::int64_t>() >= 0) return static_cast<std::uint64_t>(value.get<std::int64_t>());
    invalid(key, fmt::format("number {} is not a non-negative integer", value.dump()));
  }

 private:
  const nlohmann::json* find_optional(std::string_view key) const {
    if (args_.is_object()) {
      const auto it = args_.find(key);
      if (it != args_.end()) return &*it;
    }
    return nullptr;
  }

  const nlohmann::json& find(std::string_view key) const {
    if (args_.is_object()) {
      const auto it = args_.find(key);
      if (it != args_.end()) return *it;
    }
    throw Rejection{fmt::format("command {} missing required key {}", command_, key)};
  }

  [[noreturn]] void invalid(std::string_view key, std::string_view description) const {
    throw Rejection{fmt::format("invalid args `{}` for command `{}`: {}", key, command_, description)};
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

/// Takes a command's arguments and returns its body, ready to be awaited; throws Rejection.
using Start = awaitable<CommandOutcome> (*)(AppContext, const Arguments&);

struct Command {
  std::string_view name;
  Start start;
};

// Arguments are taken one statement at a time, so the first bad one in parameter order is the one reported.
constexpr std::array<Command, 20> commands{{
    {"connect",
     [](AppContext ctx, const Arguments& args) {
       auto symbol = args.string("symbol");
       const auto depth = args.count("depth");
       return connect_command(std::move(ctx), std::move(symbol), depth);
     }},
    {"disconnect", [](AppContext ctx, const Arguments&) { return disconnect_command(std::move(ctx)); }},
    {"set_depth",
     [](AppContext ctx, const Arguments& args) {
       const auto depth = args.count("depth");
       return set_depth_command(std::move(ctx), depth);
     }},
    {"set_stats_visible",
     [](AppContext ctx, const Arguments& args) {
       const bool visible = args.boolean("visible");
       return set_stats_visible_command(std::move(ctx), visible);
     }},
    {"set_always_on_top",
     [](AppContext ctx, const Arguments& args) {
       const bool enabled = args.boolean("enabled");
       return set_always_on_top_command(std::move(ctx), enabled);
     }},
    {"set_luld_enabled",
     [](AppContext ctx, const Arguments& args) {
       const bool enabled = args.boolean("enabled");
       return set_luld_enabled_command(std::move(ctx), enabled);
     }},
    {"get_state", [](AppContext ctx, const Arguments&) { return get_state_command(std::move(ctx)); }},
    {"get_settings", [](AppContext ctx, const Arguments&) { return get_settings_command(std::move(ctx)); }},
    {"save_settings",
     [](AppContext ctx, const Arguments& args) {
       auto remote = args.string("remote");
       auto api_key = args.string("apiKey");
       auto luld_ws_url = args.string("luldWsUrl");
       // The dialog's display settings; a caller that sends only the connection settings keeps them.
       DisplayChanges changes;
       changes.large_print_size = args.optional_size("largePrintSize");
       changes.colour_blind_safe = args.optional_boolean("colourBlindSafe");
       return save_settings_command(std::move(ctx), std::move(remote), std::move(api_key), std::move(luld_ws_url),
                                    changes);
     }},
    {"get_display_settings",
     [](AppContext ctx, const Arguments&) { return get_display_settings_command(std::move(ctx)); }},
    {"set_zoom",
     [](AppContext ctx, const Arguments& args) {
       const auto zoom = args.count("zoomPercent");
       return set_zoom_command(std::move(ctx), zoom);
     }},
    {"close_window", [](AppContext ctx, const Arguments&) { return close_window_command(std::move(ctx)); }},
    {"get_chart_history",
     [](AppContext ctx, const Arguments& args) {
       const auto since = args.optional_count("since");
       const auto reduce_to = args.optional_count_in("reduce_to", 1, max_chart_buckets);
       return get_chart_history_command(std::move(ctx), since, reduce_to);
     }},
    {"set_grouping",
     [](AppContext ctx, const Arguments& args) {
       const auto multiplier = args.count("multiplier");
       // Out of the offered steps, a huge count reads as "not offered", not as a wrapped negative number.
       const auto clamped = static_cast<std::int64_t>(std::min<std::uint64_t>(multiplier, 1'000'000));
       return set_grouping_command(std::move(ctx), clamped);
     }},
    {"set_chart_visible",
     [](AppContext ctx, const Arguments& args) {
       const bool visible = args.boolean("visible");
       return set_chart_visible_command(std::move(ctx), visible);
     }},
    {"list_alerts",
     [](AppContext ctx, const Arguments& args) {
       auto symbol = args.string("symbol");
       return list_alerts_command(std::move(ctx), std::move(symbol));
     }},
    {"add_alert",
     [](AppContext ctx, const Arguments& args) {
       auto symbol = args.string("symbol");
       auto alert = args.alert("alert", AlertIdRule::ignored);
       return add_alert_command(std::move(ctx), std::move(symbol), alert);
     }},
    {"update_alert",
     [](AppContext ctx, const Arguments& args) {
       auto symbol = args.string("symbol");
       auto alert = args.alert("alert", AlertIdRule::required);
       return update_alert_command(std::move(ctx), std::move(symbol), alert);
     }},
    {"remove_alert",
     [](AppContext ctx, const Arguments& args) {
       auto symbol = args.string("symbol");
       const auto id = args.count("id");
       return remove_alert_command(std::move(ctx), std::move(symbol), id);
     }},
    {"set_alerts_muted",
     [](AppContext ctx, const Arguments& args) {
       const bool muted = args.boolean("muted");
       return set_alerts_muted_command(std::move(ctx), muted);
     }},
}};

awaitable<CommandOutcome> run_command(AppContext context, std::string name, nlohmann::json args) {
  const Command* command = nullptr;
  for (const auto& candidate : commands) {
    if (candidate.name == name) {
      command = &candidate;
      break;
    }
  }
  if (command == nullptr) co_return CommandOutcome::failure(fmt::format("Command {} not found", name));

  // Take the arguments; a missing or mistyped one answers the page before the body runs.
  std::optional<awaitable<CommandOutcome>> body;
  std::optional<std::string> rejection;
  try {
    body.emplace(command->start(std::move(context), Arguments(name, args)));
  } catch (const Rejection& refused) {
    rejection = refused.message;
  }
  if (rejection) co_return CommandOutcome::failure(std::move(*rejection));

  // Run the body.
  co_return co_await std::move(*body);
}

}  // namespace

void dispatch_command(const boost::asio::any_io_executor& executor, AppContext context, std::string name,
                      nlohmann::json args, CommandReply reply) {
  auto label = name;
  // Each command runs on its own strand, like every other task of the runtime.
  boost::asio::co_spawn(boost::asio::make_strand(executor), run_command(std::move(context), std::move(name), std::move(args)),
                        [reply = std::move(reply), label = std::move(label)](std::exception_ptr error,
                                                                              CommandOutcome outcome) {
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
                          reply(CommandOutcome::failure(fmt::format("Command {} failed: {}", label, what)));
                        });
}

}  // namespace quillmark::app
