// Start-up: logging, options, saved settings, the start-up line, then the shell's window and main loop.

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include <boost/asio/this_coro.hpp>
#include <quillmark/version.hpp>
#include <spdlog/spdlog.h>

#include "app/commands/dispatcher.hpp"
#include "app/connection/connect.hpp"
#include "app/connection/connection.hpp"
#include "app/journal/journal_export.hpp"
#include "app/journal/journal_format.hpp"
#include "app/replay/replay_commands.hpp"
#include "app/settings/api_key_keeper.hpp"
#include "app/logging.hpp"
#include "app/settings/settings.hpp"
#include "app/settings/settings_notice.hpp"
#include "app/shell/secret_service_key_store.hpp"
#include "app/shell/shell.hpp"
#include "app/state.hpp"
#include "app/symbol.hpp"
#include "src/config.hpp"
#include "src/runtime/runtime.hpp"

namespace {

using namespace quillmark;

/// What start-up hands to the set-up hook, once.
struct LaunchRecord {
  app::AppSettings settings;
  std::optional<std::string> symbol;
  std::uint64_t depth = 0;
  std::int32_t ibkr_rows = 0;
  bool luld_enabled = false;
  std::optional<app::SettingsFileProblem> settings_problem;  ///< a settings file that could not be used
  app::SavedSettings saved;  ///< the settings file's record, for the API key's start-up read
};

/// `--version` anywhere before a `--` asks for the name and version alone. It is looked for before the
/// option parser runs, so it answers without a display and whatever else the command line holds.
bool version_requested(int argc, char** argv) {
  for (int i = 1; i < argc && argv[i] != nullptr; ++i) {
    const std::string_view arg = argv[i];
    if (arg == "--") return false;
    if (arg == "--version") return true;
  }
  return false;
}

// Start-up on the runtime: the API key from the keyring when the file holds none, then the auto-connect, if any.
// A replay from the command line takes the place of the auto-connect.
boost::asio::awaitable<void> start_up(app::AppContext ctx, std::shared_ptr<app::ApiKeyKeeper> keeper,
                                      app::SavedSettings saved, Args args, std::optional<std::string> symbol) {
  auto replay = args.replay;
  co_await app::take_key_at_start(ctx, std::move(keeper), std::move(saved), std::move(args));
  if (replay) {
    co_await app::replay::start_replay_at_launch(std::move(ctx), std::move(*replay));
  } else if (symbol) {
    app::start_auto_connect(co_await boost::asio::this_coro::executor, std::move(ctx), std::move(*symbol));
  }
}

#ifdef QUILLMARK_AUTOMATION
// The test build takes `--automation` (which the option parser does not know) out of the command line.
bool take_automation_flag(std::vector<const char*>& argv) {
  bool found = false;
  std::erase_if(argv, [&](const char* arg) { return std::string_view(arg) == "--automation" && (found = true); });
  return found;
}
#endif

/// The options, or the exit status when they say to stop here: the version or the help printed (0), or a parse
/// error said (2). Nothing logs before this.
std::variant<Args, int> read_options(int argc, char** argv, app::shell::ShellConfig& config) {
  // The version, before anything else starts.
  if (version_requested(argc, argv)) {
    std::cout << build_info::product_name << ' ' << build_info::version << '\n' << std::flush;
    return 0;
  }
  std::vector<const char*> arguments(argv, argv + argc);
#ifdef QUILLMARK_AUTOMATION
  config.automation = take_automation_flag(arguments);
#else
  (void)config;
#endif
  auto parsed = parse_args(static_cast<int>(arguments.size()), arguments.data());
  if (const auto* help = std::get_if<HelpRequested>(&parsed)) {
    std::cout << help->text << std::flush;
    return 0;
  }
  if (const auto* failure = std::get_if<ParseFailed>(&parsed)) {
    report_parse_failure(*failure);
    return 2;
  }
  return std::get<Args>(std::move(parsed));
}

/// An export writes CSV to standard output and ends: no window, no feed, no log lines among the rows. The exit
/// status when the options asked for one (or misplaced --from/--to), none otherwise.
std::optional<int> run_export(const Args& args) {
  if (!args.export_kind) {
    if (!args.from && !args.to) return std::nullopt;
    std::fprintf(stderr, "quillmark: --from and --to go with --export\n");
    return 2;
  }
  auto request = app::journal::parse_export_request(*args.export_kind, args.symbol, args.from, args.to);
  const auto folder = app::journal::journal_folder();
  if (request && !folder) request = fail("There is no journal folder (neither XDG_DATA_HOME nor HOME is set)");
  auto exported = request ? app::journal::export_csv(*request, *folder, std::cout, std::cerr) : request.error();
  std::cout.flush();
  if (!exported) {
    std::fprintf(stderr, "quillmark: %s\n", exported.error().message.c_str());
    return 1;
  }
  return 0;
}

/// Logging, as the options ask, before anything else can log. A log file that cannot be opened is a
/// command-line problem: said on standard error, false (exit status 2).
bool start_logging(const Args& args) {
  app::LogOptions log_options{app::log_level_named(args.log_level).value_or(spdlog::level::info), std::nullopt};
  if (args.log_file) log_options.file = *args.log_file;
  if (auto installed = app::install_logging(log_options); !installed) {
    std::fprintf(stderr, "quillmark: %s\n", installed.error().message.c_str());
    return false;
  }
  app::shell::route_glib_logging();
  return true;
}

/// Saved settings over the options, field by field; a file that cannot be used gives none and is said once.
/// The depth is raised to the fewest levels shown, as connect and set_depth raise it.
LaunchRecord read_launch(const Args& args) {
  app::LoadedSettings saved = app::load_settings_at_start();
  LaunchRecord launch{app::merge_settings(saved.settings, args),
                      args.symbol,
                      std::max(args.depth, app::min_depth),
                      args.ibkr_rows,
                      args.luld_enabled,
                      std::move(saved.problem),
                      saved.settings};
  return launch;
}

/// A symbol from the command line connects at once, trimmed and upper-cased; blanks alone connect nothing.
std::optional<std::string> auto_connect_symbol(const std::optional<std::string>& given) {
  if (!given) return std::nullopt;
  auto normalized = app::normalize_symbol(*given);
  if (normalized.empty()) return std::nullopt;
  return normalized;
}

}  // namespace

int main(int argc, char** argv) {
  app::shell::ShellConfig config;
  auto options = read_options(argc, argv, config);
  if (const int* status = std::get_if<int>(&options)) return *status;
  const Args& args = std::get<Args>(options);
  if (const auto exported = run_export(args)) return *exported;
  if (!start_logging(args)) return 2;
  LaunchRecord launch = read_launch(args);

  // The chart panel, when shown from the start, widens the window by its width at the saved zoom, and by the
  // order-flow cells the book side then takes on top of its own width (two a column, one each side).
  if (launch.settings.display.chart_visible) {
    config.window.chart_shown = true;
    const auto flow_cells = static_cast<int>(2 * launch.settings.order_flow.column_names().size());
    const int widening = app::shell::chart_panel_width + app::shell::flow_cell_width * flow_cells;
    config.window.width += widening * launch.settings.display.zoom_percent / 100;
  }

  // The start-up line.
  spdlog::info("Starting {} GUI ({})", build_info::product_name, config.product_name);

  // The saved file wins over the connection options, but never silently.
  if (const auto file = app::SavedSettings::config_path()) {
    for (const auto& line : app::overridden_options(launch.saved, args, *file)) spdlog::warn("{}", line);
  }

  // The runtime for command bodies and background tasks, and the shell around them.
  runtime::Runtime runtime(2);
  std::optional<app::AppContext> context;  // set by the hook on the main thread, read there by each command
  std::optional<runtime::TaskHandle> start_up_task;
  // The API key in the desktop keyring when one answers; otherwise in the settings file, as the file says.
  auto key_keeper = std::make_shared<app::ApiKeyKeeper>(std::make_shared<app::shell::SecretServiceKeyStore>());

  auto setup = [&](std::shared_ptr<app::AppHandle> handle) {
    auto state = app::make_app_state(std::move(launch.settings), launch.depth, launch.ibkr_rows, launch.luld_enabled);
    state->settings_file.set(std::move(launch.settings_problem));  // for the page's banner
    state->key_keeper = key_keeper;
    context = app::AppContext{handle, state};
    // The keyring is asked on the runtime, never on the window's thread; the auto-connect waits for its answer.
    start_up_task = runtime::spawn(runtime.executor(), start_up(*context, key_keeper, std::move(launch.saved), args,
                                                                auto_connect_symbol(launch.symbol)));
  };
  auto on_command = [&](std::string name, nlohmann::json command_args, app::CommandReply reply) {
    // The shell delivers no command before the hook has run; this only guards against a broken shell.
    if (!context) return reply(fail("the application is still starting"));
    app::dispatch_command(runtime.executor(), *context, std::move(name), std::move(command_args), std::move(reply));
  };

  // The shell creates the window, calls the hook and runs until the window closes.
  const int status = app::shell::run(config, std::move(setup), std::move(on_command));

  // Nothing is shut down: connections and tasks end with the process. Leaving through _Exit keeps the runtime's
  // threads from racing static destructors while they finish whatever they were doing.
  spdlog::default_logger()->flush();
  std::fflush(stdout);
  std::_Exit(status);
}
