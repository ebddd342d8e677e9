#include "app/settings/api_key_keeper.hpp"

#include <algorithm>
#include <chrono>
#include <utility>

#include <fmt/format.h>

#include "app/settings/settings_notice.hpp"
#include "app/state.hpp"
#include "src/log.hpp"

namespace quillmark::app {
namespace {

std::shared_ptr<spdlog::logger> logger() { return log::module("quillmark_gui::settings"); }

std::string settings_file_name() {
  const auto path = SavedSettings::config_path();
  return path ? path->string() : std::string("settings file");
}

}  // namespace

ApiKeyKeeper::ApiKeyKeeper(std::shared_ptr<KeyStore> store) : store_(std::move(store)) {}

void ApiKeyKeeper::say_kept_in_file(const KeyStoreError& why) {
  if (said_in_file_.exchange(true)) return;
  logger()->info("The API key is kept in the settings file {} (readable by its owner alone): {}",
                 log::escape(settings_file_name()), log::escape(why.message));
}

StartKey ApiKeyKeeper::key_at_start(const SavedSettings& saved) {
  if (!store_) return {saved.api_key, false};
  auto kept = store_->read_key();
  if (!kept) {
    if (kept.error().unreachable) {
      say_kept_in_file(kept.error());
    } else {
      logger()->warn("The API key could not be read from {} ({}){}", store_->name(), log::escape(kept.error().message),
                     saved.api_key ? "; using the key the settings file holds" : "; starting without a key");
    }
    return {saved.api_key, false};
  }
  // A key in the file was saved after any in the store (or by an earlier version): it wins until the next save.
  if (saved.api_key) return {saved.api_key, false};
  return {*std::move(kept), kept->has_value()};
}

Result<> ApiKeyKeeper::save(const AppContext& ctx, const SavedSettings& saved) {
  if (!store_) return save_settings_noting_moves(ctx, saved);

  // What the store holds now, to give back if the file cannot be written.
  auto before = store_->read_key();
  Result<void, KeyStoreError> kept = before ? (saved.api_key ? store_->write_key(*saved.api_key) : store_->clear_key())
                                            : Result<void, KeyStoreError>(before.error());
  if (!kept) {
    if (kept.error().unreachable) {
      say_kept_in_file(kept.error());
    } else {
      logger()->warn("The API key could not be kept in {} ({}); it is kept in the settings file {} instead",
                     store_->name(), log::escape(kept.error().message), log::escape(settings_file_name()));
    }
    return save_settings_noting_moves(ctx, saved);
  }

  const bool file_held_key = SavedSettings::load().api_key.has_value();
  SavedSettings without_key = saved;
  without_key.api_key.reset();
  if (auto written = save_settings_noting_moves(ctx, without_key); !written) {
    auto restored = *before ? store_->write_key(**before) : store_->clear_key();
    if (!restored) {
      logger()->warn("The API key {} held before this failed save could not be put back ({})", store_->name(),
                     log::escape(restored.error().message));
    }
    return written.error();
  }
  if (file_held_key && saved.api_key) {
    logger()->info("The API key moved from the settings file {} into {}", log::escape(settings_file_name()),
                   store_->name());
  }
  // Kept in the store from now on: should it stop answering, the file keeps the key again and says so.
  said_in_file_.store(false);
  return {};
}

std::optional<std::string> overridden_key_option(const StartKey& start, const Args& args, const KeyStore& store) {
  const auto& given = args.connection_options_given;
  if (!start.from_store || std::find(given.begin(), given.end(), "--api-key") == given.end()) return std::nullopt;
  if (start.key == args.api_key) return std::nullopt;
  return fmt::format(
      "--api-key is not used: {} holds the API key saved from the Connection Settings dialog, which takes "
      "precedence. Change it in the dialog (an empty key removes it) to use the option.",
      store.name());
}

boost::asio::awaitable<void> take_key_at_start(AppContext ctx, std::shared_ptr<ApiKeyKeeper> keeper,
                                               SavedSettings saved, Args args) {
  auto connecting = co_await ctx.state->connect_lock.lock();
  auto saving = co_await ctx.state->settings_file_lock.lock();
  // Asks the store (a bounded wait on this runtime thread, never on the window's).
  const auto asked = std::chrono::steady_clock::now();
  const StartKey start = keeper->key_at_start(saved);
  logger()->debug(
      "Start-up read of the API key took {} ms",
      std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - asked).count());
  if (!start.from_store) co_return;
  ctx.state->settings.lock()->api_key = start.key;
  if (keeper->store()) {
    if (auto line = overridden_key_option(start, args, *keeper->store())) logger()->warn("{}", *line);
  }
}

}  // namespace quillmark::app
