// The command bodies of the settings, display and window commands; connect and disconnect live in
// connection.cpp.
#include "app/commands.hpp"
#include "app/connect.hpp"

#include <algorithm>

#include <fmt/format.h>

#include "app/api_key_keeper.hpp"
#include "app/app_handle.hpp"
#include "app/connection.hpp"
#include "app/events.hpp"
#include "app/feed_health_report.hpp"
#include "app/luld.hpp"
#include "app/settings.hpp"
#include "app/settings_notice.hpp"
#include "app/state.hpp"
#include "src/price_grouping.hpp"

namespace quillmark::app {
boost::asio::awaitable<CommandOutcome> set_depth_command(AppContext ctx, std::uint64_t depth) {
  ctx.state->depth.set(std::max(depth, min_depth));
  // The depth publisher republishes at the new depth on its next beat; the subscription is untouched.
  ctx.state->depth_changed.store(true);
  co_return CommandValue{};
}

boost::asio::awaitable<CommandOutcome> set_stats_visible_command(AppContext ctx, bool visible) {
  ctx.state->stats_visible.set(visible);
  co_return CommandValue{};
}

boost::asio::awaitable<CommandOutcome> set_always_on_top_command(AppContext ctx, bool enabled) {
  ctx.state->always_on_top.set(enabled);
  if (auto done = ctx.handle->set_always_on_top(enabled); !done) co_return done.error();
  co_return CommandValue{};
}

boost::asio::awaitable<CommandOutcome> set_luld_enabled_command(AppContext ctx, bool enabled) {
  // Under connect_lock, so a connect and this switch never both start a LULD task.
  auto connecting = co_await ctx.state->connect_lock.lock();
  ctx.state->luld_enabled.set(enabled);
  if (!enabled) {
    co_await stop_luld_task(ctx.state);
    emit_event(*ctx.handle, "luld-connection-status", luld_connection_status_payload(false));
    co_return CommandValue{};
  }
  if (!ctx.state->connected.get()) co_return CommandValue{};  // the next connect starts it
  if (!ctx.state->symbol.get()) co_return CommandValue{};
  co_await stop_luld_task(ctx.state);
  co_await start_luld_task(ctx);
  co_return CommandValue{};
}

boost::asio::awaitable<CommandOutcome> get_state_command(AppContext ctx) {
  auto& state = *ctx.state;
  std::optional<std::string> symbol;
  bool connected = false;
  std::uint64_t depth = 0;
  std::int32_t ibkr_rows = 0;
  std::optional<CompanyInfoPayload> company_info;
  bool stats_visible = false;
  bool always_on_top = false;
  {
    // One consistent snapshot: the seven locks in this fixed order, released in reverse.
    auto symbol_lock = state.symbol.lock();
    symbol = *symbol_lock;
    auto connected_lock = state.connected.lock();
    connected = *connected_lock;
    auto depth_lock = state.depth.lock();
    depth = *depth_lock;
    auto rows_lock = state.ibkr_rows.lock();
    ibkr_rows = *rows_lock;
    auto info_lock = state.company_info.lock();
    company_info = *info_lock;
    auto stats_lock = state.stats_visible.lock();
    stats_visible = *stats_lock;
    auto on_top_lock = state.always_on_top.lock();
    always_on_top = *on_top_lock;
  }
  nlohmann::ordered_json result = nlohmann::ordered_json::object();
  result["symbol"] = symbol ? nlohmann::ordered_json(*symbol) : nlohmann::ordered_json(nullptr);
  result["connected"] = connected;
  result["depth"] = depth;
  result["ibkr_rows"] = ibkr_rows;
  result["company_info"] = company_info ? nlohmann::ordered_json(*company_info) : nlohmann::ordered_json(nullptr);
  result["stats_visible"] = stats_visible;
  result["always_on_top"] = always_on_top;
  // The LULD switch and both feeds' health, so a page that loads late shows the truth.
  result["luld_enabled"] = state.luld_enabled.get();
  result["feeds"] = feeds_json(state);
  // A settings file that could not be used, said until the page is told otherwise.
  result["settings_file"] = settings_file_json(state.settings_file.get());
  // A locked keyring holding the key the file lacks, said until a save gives a key.
  result["keyring_locked"] = state.keyring_locked.get();
  // A page that (re)loads gets the whole picture: the band in force, and the book on the next beat.
  result["luld_band"] = state.luld_band.get();
  const DisplaySettings display = state.settings.get().display;
  result["chart_visible"] = display.chart_visible;
  result["grouping"] = display.grouping;
  state.depth_changed.store(true);
  co_return CommandValue(std::move(result));
}

boost::asio::awaitable<CommandOutcome> get_settings_command(AppContext ctx) {
  // After a save or the start-up read of the keyring under way, so the key shown is the one in force.
  if (const auto& keeper = ctx.state->key_keeper) {
    auto keying = co_await keeper->saving().lock();
  }
  { auto saving = co_await ctx.state->settings_file_lock.lock(); }
  const auto settings = ctx.state->settings.get();
  co_return CommandValue(nlohmann::ordered_json{
      {"remote", settings.remote}, {"api_key", settings.api_key.value_or("")}, {"luld_ws_url", settings.luld_ws_url}});
}

boost::asio::awaitable<CommandOutcome> save_settings_command(AppContext ctx, std::string remote, std::string api_key,
                                                             std::string luld_ws_url) {
  co_return co_await save_settings_command(std::move(ctx), std::move(remote), std::move(api_key),
                                           std::move(luld_ws_url), DisplayChanges{});
}

boost::asio::awaitable<CommandOutcome> save_settings_command(AppContext ctx, std::string remote, std::string api_key,
                                                             std::string luld_ws_url, DisplayChanges changes) {
  // An empty key means no key; anything else, blanks included, is the key.
  std::optional<std::string> key;
  if (!api_key.empty()) key = std::move(api_key);

  // The keyring first, holding no lock another command waits on: zoom, alerts and display settings answer while
  // the keyring takes its time. Two saves never overlap.
  ApiKeyKeeper* keeper = ctx.state->key_keeper.get();
  std::optional<runtime::AsyncLock> keying;
  std::optional<KeyPlacement> placed;
  if (keeper) {
    keying.emplace(co_await keeper->saving().lock());
    placed = co_await keeper->place_key(ctx, key);
  }

  // Then the file; only settings that were saved become live, so a failed save changes nothing the next connect
  // would use.
  bool only_display_changed = false;
  std::optional<std::string> failed;
  {
    auto saving = co_await ctx.state->settings_file_lock.lock();
    const AppSettings live = ctx.state->settings.get();
    DisplaySettings display = live.display;
    if (changes.large_print_size) display.large_print_size = *changes.large_print_size;
    if (changes.colour_blind_safe) display.colour_blind_safe = *changes.colour_blind_safe;
    const SavedSettings record{remote, key, luld_ws_url, display, live.alerts};
    // The key goes to the keyring when one took it, the file then holding none.
    if (auto saved = placed ? keeper->write_file(ctx, record, *placed) : save_settings_noting_moves(ctx, record);
        !saved) {
      failed = naming_settings_file(saved.error().message);
    } else {
      only_display_changed =
          display != live.display && remote == live.remote && key == live.api_key && luld_ws_url == live.luld_ws_url;
      // Field by field: the alerts stay as they are live (a "once" alert may have fired meanwhile).
      auto settings = ctx.state->settings.lock();
      settings->remote = remote;
      settings->api_key = key;
      settings->luld_ws_url = luld_ws_url;
      settings->display = display;
    }
  }
  if (failed) {
    // A file that cannot be written leaves the keyring holding what it held.
    if (placed) co_await keeper->put_back(std::move(*placed));
    co_return fail(std::move(*failed));
  }
  keying.reset();
  // The trade task reads the large-print size with every print, and the page applies its palette itself:
  // neither needs a new connection.
  if (only_display_changed) co_return CommandValue{};

  // Reconnect a live connection so the new URL and key take effect.
  auto symbol = ctx.state->symbol.get();
  if (!symbol) co_return CommandValue{};
  if (!ctx.state->connected.get()) co_return CommandValue{};
  co_await connect_inner(ctx, std::move(*symbol));
  co_return CommandValue{};
}

boost::asio::awaitable<CommandOutcome> get_display_settings_command(AppContext ctx) {
  const DisplaySettings display = ctx.state->settings.get().display;
  co_return CommandValue(nlohmann::ordered_json{
      {"large_print_size",
       display.large_print_size ? nlohmann::ordered_json(*display.large_print_size) : nlohmann::ordered_json(nullptr)},
      {"zoom_percent", display.zoom_percent},
      {"colour_blind_safe", display.colour_blind_safe}});
}

namespace {

// Keeps one display setting, `field`, at `value`: in the settings file, then live. Only that field changes in the
// file: connection values that came from the command line stay out of it, so changing the view never pins
// today's options for the next start. A file that cannot be used reads as empty here and is moved aside whole by
// the write. Writes nothing when the live value is already `value`. Returns the error text of a failed write.
template <class T>
boost::asio::awaitable<std::optional<std::string>> keep_display_setting(AppContext& ctx, T DisplaySettings::*field,
                                                                        T value) {
  auto saving = co_await ctx.state->settings_file_lock.lock();
  if (ctx.state->settings.get().display.*field == value) co_return std::nullopt;
  SavedSettings saved = SavedSettings::load();
  saved.display.*field = value;
  if (auto written = save_settings_noting_moves(ctx, saved); !written) {
    co_return naming_settings_file(written.error().message);
  }
  ctx.state->settings.lock()->display.*field = value;
  co_return std::nullopt;
}

}  // namespace

boost::asio::awaitable<CommandOutcome> set_zoom_command(AppContext ctx, std::uint64_t zoom_percent) {
  const int zoom = static_cast<int>(std::clamp<std::uint64_t>(zoom_percent, min_zoom_percent, max_zoom_percent));
  if (auto failed = co_await keep_display_setting(ctx, &DisplaySettings::zoom_percent, zoom)) {
    co_return fail(std::move(*failed));
  }
  co_return CommandValue(nlohmann::ordered_json{{"zoom_percent", zoom}});
}

boost::asio::awaitable<CommandOutcome> set_grouping_command(AppContext ctx, std::int64_t multiplier) {
  if (!is_grouping_multiplier(multiplier)) {
    co_return fail(fmt::format("Grouping {} is not offered: choose 1, 2, 5, 10, 25, 50 or 100 ticks", multiplier));
  }
  if (auto failed = co_await keep_display_setting(ctx, &DisplaySettings::grouping, multiplier)) {
    co_return fail(std::move(*failed));
  }
  ctx.state->depth_changed.store(true);  // the ladder regrouped on the next beat
  co_return CommandValue(nlohmann::ordered_json{{"grouping", multiplier}});
}

boost::asio::awaitable<CommandOutcome> set_chart_visible_command(AppContext ctx, bool visible) {
  if (auto failed = co_await keep_display_setting(ctx, &DisplaySettings::chart_visible, visible)) {
    co_return fail(std::move(*failed));
  }
  co_return CommandValue(nlohmann::ordered_json{{"chart_visible", visible}});
}

boost::asio::awaitable<CommandOutcome> close_window_command(AppContext ctx) {
  if (auto done = ctx.handle->close_window(); !done) co_return done.error();
  co_return CommandValue{};
}

}  // namespace quillmark::app
