#include "app/settings/api_key_keeper.hpp"

#include <algorithm>
#include <chrono>
#include <utility>

#include <boost/asio/async_result.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/thread_pool.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <fmt/format.h>

#include "app/events.hpp"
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

ApiKeyKeeper::ApiKeyKeeper(std::shared_ptr<KeyStore> store)
    : store_(std::move(store)), store_thread_(std::make_unique<boost::asio::thread_pool>(1)) {}

ApiKeyKeeper::~ApiKeyKeeper() { store_thread_->join(); }

template <class Call>
boost::asio::awaitable<std::invoke_result_t<Call>> ApiKeyKeeper::on_store_thread(Call call) {
  using Value = std::invoke_result_t<Call>;
  // The call runs on the store's thread; the awaiting task resumes on its own executor, never on that thread.
  const auto executor = co_await boost::asio::this_coro::executor;
  co_return co_await boost::asio::async_initiate<decltype(boost::asio::use_awaitable), void(Value)>(
      [this, executor, call = std::move(call)](auto handler) mutable {
        boost::asio::post(*store_thread_, [executor, call = std::move(call), handler = std::move(handler)]() mutable {
          Value value = call();
          boost::asio::post(executor, [handler = std::move(handler), value = std::move(value)]() mutable {
            std::move(handler)(std::move(value));
          });
        });
      },
      boost::asio::use_awaitable);
}

void ApiKeyKeeper::set_locked(const AppContext& ctx, bool locked) {
  if (ctx.state->keyring_locked.get() == locked) return;
  ctx.state->keyring_locked.set(locked);
  emit_event(*ctx.handle, "keyring", nlohmann::ordered_json{{"locked", locked}});
}

void ApiKeyKeeper::say_kept_in_file(const KeyStoreError& why) {
  if (said_in_file_.exchange(true)) return;
  logger()->info("The API key is kept in the settings file {} (readable by its owner alone): {}",
                 log::escape(settings_file_name()), log::escape(why.message));
}

StartKey ApiKeyKeeper::start_key(const AppContext& ctx, const SavedSettings& saved,
                                 Result<std::optional<std::string>, KeyStoreError> kept) {
  if (!kept) {
    if (kept.error().unreachable) {
      say_kept_in_file(kept.error());
    } else if (kept.error().locked) {
      // The file's key is used as ever; without one, the connect would go keyless and meet a 401 unexplained.
      if (!saved.api_key) {
        logger()->warn(
            "{} is locked: the API key it holds cannot be read, so the relay is asked without one. Unlock the "
            "keyring, or enter the key in Settings",
            store_->name());
        set_locked(ctx, true);
      }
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

StartKey ApiKeyKeeper::key_at_start(const AppContext& ctx, const SavedSettings& saved) {
  if (!store_) return {saved.api_key, false};
  return start_key(ctx, saved, store_->read_key());
}

// The calls handed to the store's thread capture plain pointers alone (into the awaiting frame, which outlives the
// call): GCC 12 destroys a temporary passed by value to a coroutine twice, harmless only for trivial captures.

boost::asio::awaitable<StartKey> ApiKeyKeeper::read_at_start(AppContext ctx, SavedSettings saved) {
  if (!store_) co_return StartKey{saved.api_key, false};
  auto kept = co_await on_store_thread([store = store_.get()] { return store->read_key(); });
  co_return start_key(ctx, saved, std::move(kept));
}

boost::asio::awaitable<KeyPlacement> ApiKeyKeeper::place_key(AppContext ctx, std::optional<std::string> key) {
  KeyPlacement placed{std::move(key), false, std::nullopt};
  if (!store_) co_return placed;
  struct Stored {
    Result<std::optional<std::string>, KeyStoreError> before;  // what the store held, to give back on a failed save
    Result<void, KeyStoreError> kept;
  };
  auto stored = co_await on_store_thread([store = store_.get(), key = &placed.key] {
    Stored done{store->read_key(), {}};
    done.kept = !done.before ? Result<void, KeyStoreError>(done.before.error())
                : *key       ? store->write_key(**key)
                             : store->clear_key();
    return done;
  });
  if (!stored.kept) {
    const KeyStoreError& why = stored.kept.error();
    if (why.unreachable) {
      say_kept_in_file(why);
    } else {
      logger()->warn("The API key could not be kept in {} ({}); it is kept in the settings file {} instead",
                     store_->name(), log::escape(why.message), log::escape(settings_file_name()));
    }
    co_return placed;
  }
  placed.in_store = true;
  placed.before = *std::move(stored.before);
  // A key given in the dialog is a key in force: the notice about a locked keyring has done its work.
  set_locked(ctx, false);
  co_return placed;
}

Result<> ApiKeyKeeper::write_file(const AppContext& ctx, SavedSettings saved, const KeyPlacement& placed) {
  saved.api_key = placed.key;
  if (!placed.in_store) {
    if (placed.key) set_locked(ctx, false);
    return save_settings_noting_moves(ctx, saved);
  }
  const bool file_held_key = SavedSettings::load().api_key.has_value();
  saved.api_key.reset();
  if (auto written = save_settings_noting_moves(ctx, saved); !written) return written.error();
  if (file_held_key && placed.key) {
    logger()->info("The API key moved from the settings file {} into {}", log::escape(settings_file_name()),
                   store_->name());
  }
  // Kept in the store from now on: should it stop answering, the file keeps the key again and says so.
  said_in_file_.store(false);
  return {};
}

boost::asio::awaitable<void> ApiKeyKeeper::put_back(KeyPlacement placed) {
  if (!placed.in_store) co_return;
  const auto restored = co_await on_store_thread([store = store_.get(), before = &placed.before] {
    return *before ? store->write_key(**before) : store->clear_key();
  });
  if (!restored) {
    logger()->warn("The API key {} held before this failed save could not be put back ({})", store_->name(),
                   log::escape(restored.error().message));
  }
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
  auto saving = co_await keeper->saving().lock();
  // Asks the store: a bounded wait on the keeper's thread, never on the runtime's or the window's.
  const auto asked = std::chrono::steady_clock::now();
  const StartKey start = co_await keeper->read_at_start(ctx, std::move(saved));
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
