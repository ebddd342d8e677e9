#pragma once
// Keeps the API key in a key store (the desktop keyring) when one answers, the settings file then holding none,
// and in the 0600 settings file when none answers. A key still in the file (an earlier version's, or one saved
// while no keyring answered) wins at start-up and goes into the store on the next save of the settings dialog.

#include <atomic>
#include <memory>
#include <optional>
#include <string>
#include <type_traits>

#include <boost/asio/awaitable.hpp>

#include "app/app_context.hpp"
#include "app/settings/key_store.hpp"
#include "app/settings/settings.hpp"
#include "src/config.hpp"
#include "src/result.hpp"
#include "src/runtime/async_mutex.hpp"

namespace boost::asio {
class thread_pool;
}

namespace quillmark::app {

/// The API key start-up found, and where.
struct StartKey {
  std::optional<std::string> key;  ///< none when neither the file nor the store holds one
  bool from_store = false;         ///< the store gave it (the file holds none)
};

/// Where a save's keyring step put the key, for its file step.
struct KeyPlacement {
  std::optional<std::string> key;     ///< the key saved (none: no key)
  bool in_store = false;              ///< the store holds it now: the file gets a null "api_key"
  std::optional<std::string> before;  ///< what the store held before, given back if the file cannot be written
};

/// Decides where the API key lives and moves it there. The store's calls, which wait on another process for a
/// bounded time, run on a thread of the keeper's own: the awaitable calls never hold a runtime thread, and no
/// lock but `saving()` is held while they wait. Runtime tasks; the blocking `key_at_start` any other thread.
class ApiKeyKeeper {
 public:
  /// Keeps the key in `store` when it answers; a null store keeps it in the file alone.
  explicit ApiKeyKeeper(std::shared_ptr<KeyStore> store);
  /// Waits for a store call under way (bounded) and ends the keeper's thread.
  ~ApiKeyKeeper();
  ApiKeyKeeper(const ApiKeyKeeper&) = delete;
  ApiKeyKeeper& operator=(const ApiKeyKeeper&) = delete;

  /// Start-up: the file's key when `saved` holds one, else the store's. Says once (INFO) where the key is kept
  /// when no store answers, and in a WARN line when a store answered but could not give the key; a locked store
  /// holding the key the file lacks is a WARN line and the window's notice (`AppState::keyring_locked`). Waits a
  /// bounded time on the calling thread.
  [[nodiscard]] StartKey key_at_start(const AppContext& ctx, const SavedSettings& saved);

  /// `key_at_start` on the keeper's thread.
  [[nodiscard]] boost::asio::awaitable<StartKey> read_at_start(AppContext ctx, SavedSettings saved);

  /// A save's keyring step: `key` (none: no key) into the store, or, when no store answers or the store fails,
  /// said once and left for the file. Hold `saving()` from here to the end of the save; no other lock needed.
  [[nodiscard]] boost::asio::awaitable<KeyPlacement> place_key(AppContext ctx, std::optional<std::string> key);

  /// A save's file step: `saved` written with the key where `placed` says (`saved.api_key` is replaced by it).
  /// Call with `settings_file_lock` held; never waits on the store.
  [[nodiscard]] Result<> write_file(const AppContext& ctx, SavedSettings saved, const KeyPlacement& placed);

  /// After a failed file step: the store given back what it held before. On the keeper's thread.
  [[nodiscard]] boost::asio::awaitable<void> put_back(KeyPlacement placed);

  /// Held by a save from its keyring step to its end, and by the start-up read: a get_settings after either
  /// shows the key in force.
  [[nodiscard]] runtime::AsyncMutex& saving() { return saving_; }

  /// The store the key goes to; null: the file alone.
  [[nodiscard]] const std::shared_ptr<KeyStore>& store() const { return store_; }

 private:
  // Logs, the first time in this run, that the key is kept in the settings file and why.
  void say_kept_in_file(const KeyStoreError& why);
  // The store's answer and the window's notice: the keyring is locked, or no longer.
  void set_locked(const AppContext& ctx, bool locked);
  // Start-up's answer from what the store gave (`kept`), said as `key_at_start` says it.
  StartKey start_key(const AppContext& ctx, const SavedSettings& saved,
                     Result<std::optional<std::string>, KeyStoreError> kept);
  template <class Call>
  boost::asio::awaitable<std::invoke_result_t<Call>> on_store_thread(Call call);

  std::shared_ptr<KeyStore> store_;
  std::atomic<bool> said_in_file_{false};
  runtime::AsyncMutex saving_;
  std::unique_ptr<boost::asio::thread_pool> store_thread_;
};

/// Start-up, on the runtime, before the auto-connect: the key `keeper.key_at_start` finds for `saved` (the settings
/// file's record) becomes the live key when the store gave it, winning over `--api-key` in `args` (one WARN line
/// says so). Holds `connect_lock` and `keeper.saving()` meanwhile, so no connect, save or get_settings sees the
/// settings without it; display settings and alerts are not held up. Runtime tasks only.
boost::asio::awaitable<void> take_key_at_start(AppContext ctx, std::shared_ptr<ApiKeyKeeper> keeper,
                                               SavedSettings saved, Args args);

/// One WARN line's text when `--api-key` gave another key than the one the store holds; none otherwise.
[[nodiscard]] std::optional<std::string> overridden_key_option(const StartKey& start, const Args& args,
                                                               const KeyStore& store);

}  // namespace quillmark::app
