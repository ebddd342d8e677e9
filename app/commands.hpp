#pragma once
// The page's command surface: the ten command bodies the dispatcher starts on the runtime.

#include <cstdint>
#include <memory>
#include <string>

#include <boost/asio/awaitable.hpp>
#include <nlohmann/json.hpp>

namespace quillmark::app {

class AppHandle;
struct AppState;

/// The answer to one page command: a JSON result, or the error string the page shows as it is.
struct CommandOutcome {
  bool ok = true;
  nlohmann::ordered_json value;  ///< the result when ok (null when the command returns nothing)
  std::string error;             ///< the error string when not ok

  static CommandOutcome success(nlohmann::ordered_json result = nullptr) { return {true, std::move(result), {}}; }
  static CommandOutcome failure(std::string message) { return {false, nullptr, std::move(message)}; }
};

/// What every command body and background task is given: the shell and the shared state.
struct AppContext {
  std::shared_ptr<AppHandle> handle;
  std::shared_ptr<AppState> state;
};

// Command bodies, in the dispatcher's order. Arguments arrive already checked by the dispatcher.
boost::asio::awaitable<CommandOutcome> connect_command(AppContext ctx, std::string symbol, std::uint64_t depth);
boost::asio::awaitable<CommandOutcome> disconnect_command(AppContext ctx);
boost::asio::awaitable<CommandOutcome> set_depth_command(AppContext ctx, std::uint64_t depth);
boost::asio::awaitable<CommandOutcome> set_stats_visible_command(AppContext ctx, bool visible);
boost::asio::awaitable<CommandOutcome> set_always_on_top_command(AppContext ctx, bool enabled);
boost::asio::awaitable<CommandOutcome> set_luld_enabled_command(AppContext ctx, bool enabled);
boost::asio::awaitable<CommandOutcome> get_state_command(AppContext ctx);
boost::asio::awaitable<CommandOutcome> get_settings_command(AppContext ctx);
boost::asio::awaitable<CommandOutcome> save_settings_command(AppContext ctx, std::string remote, std::string api_key,
                                                             std::string luld_ws_url);
boost::asio::awaitable<CommandOutcome> close_window_command(AppContext ctx);

}  // namespace quillmark::app
