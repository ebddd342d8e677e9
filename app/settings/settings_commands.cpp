#include "app/settings/settings_commands.hpp"

#include <algorithm>

#include "app/connection/connect.hpp"
#include "app/connection/connection.hpp"
#include "app/settings/api_key_keeper.hpp"
#include "app/settings/keep_setting.hpp"
#include "app/settings/settings.hpp"
#include "app/settings/settings_notice.hpp"
#include "app/state.hpp"

// GCC 12 with -fsanitize=thread at -O2 reports a false -Wmismatched-new-delete on Asio's coroutine frame of
// save_settings_command: the frame is allocated and freed by the same awaitable_frame_base operators.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
#endif

namespace quillmark::app {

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
  bool journal_switched = false;
  bool journal_on = false;
  std::optional<std::string> failed;
  {
    auto saving = co_await ctx.state->settings_file_lock.lock();
    const AppSettings live = ctx.state->settings.get();
    DisplaySettings display = live.display;
    if (changes.large_print_size) display.large_print_size = *changes.large_print_size;
    if (changes.colour_blind_safe) display.colour_blind_safe = *changes.colour_blind_safe;
    JournalSettings journal = live.journal;
    if (changes.journal_enabled) journal.enabled = *changes.journal_enabled;
    journal_switched = journal.enabled != live.journal.enabled;
    journal_on = journal.enabled;
    const SavedSettings record{remote, key, luld_ws_url, display, live.alerts, journal};
    // The key goes to the keyring when one took it, the file then holding none.
    if (auto saved = placed ? keeper->write_file(ctx, record, *placed) : save_settings_noting_moves(ctx, record);
        !saved) {
      failed = naming_settings_file(saved.error().message);
    } else {
      only_display_changed = (display != live.display || journal_switched) && remote == live.remote &&
                             key == live.api_key && luld_ws_url == live.luld_ws_url;
      // Field by field: the alerts stay as they are live (a "once" alert may have fired meanwhile).
      auto settings = ctx.state->settings.lock();
      settings->remote = remote;
      settings->api_key = key;
      settings->luld_ws_url = luld_ws_url;
      settings->display = display;
      settings->journal = journal;
    }
  }
  if (failed) {
    // A file that cannot be written leaves the keyring holding what it held.
    if (placed) co_await keeper->put_back(std::move(*placed));
    co_return fail(std::move(*failed));
  }
  keying.reset();
  if (journal_switched) switch_running_journal(*ctx.state, journal_on);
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
      {"colour_blind_safe", display.colour_blind_safe},
      {"journal_enabled", ctx.state->settings.get().journal.enabled}});
}

boost::asio::awaitable<CommandOutcome> set_zoom_command(AppContext ctx, std::uint64_t zoom_percent) {
  const int zoom = static_cast<int>(std::clamp<std::uint64_t>(zoom_percent, min_zoom_percent, max_zoom_percent));
  const auto zoom_setting = [](auto& settings) -> auto& { return settings.display.zoom_percent; };
  if (auto kept = co_await keep_setting(ctx, zoom_setting, zoom); !kept) {
    co_return kept.error();
  }
  co_return CommandValue(nlohmann::ordered_json{{"zoom_percent", zoom}});
}

}  // namespace quillmark::app
