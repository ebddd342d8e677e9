#pragma once
// Keeps the API key in a key store (the desktop keyring) when one answers, the settings file then holding none,
// and in the 0600 settings file when none answers. A key still in the file (an earlier version's, or one saved
// while no keyring answered) wins at start-up and goes into the store on the next save of the settings dialog.

#include <atomic>
#include <memory>
#include <optional>
#include <string>

#include <boost/asio/awaitable.hpp>

#include "app/app_context.hpp"
#include "app/settings/key_store.hpp"
#include "app/settings/settings.hpp"
#include "src/config.hpp"
#include "src/result.hpp"

namespace quillmark::app {

/// The API key start-up found, and where.
struct StartKey {
  std::optional<std::string> key;  ///< none when neither the file nor the store holds one
  bool from_store = false;         ///< the store gave it (the file holds none)
};

/// Decides where the API key lives and moves it there. Any thread but the main one once the window is up.
class ApiKeyKeeper {
 public:
  /// Keeps the key in `store` when it answers; a null store keeps it in the file alone.
  explicit ApiKeyKeeper(std::shared_ptr<KeyStore> store);

  /// Start-up: the file's key when `saved` holds one, else the store's. Says once (INFO) where the key is kept
  /// when no store answers, and in a WARN line when a store answered but could not give the key. Waits a bounded
  /// time; call before the window exists.
  [[nodiscard]] StartKey key_at_start(const SavedSettings& saved);

  /// Saves the settings dialog's `saved`: its key (none: no key) into the store and the file with a null
  /// "api_key"; when no store answers or the store fails, the key in the file as before, said once. A file that
  /// cannot be written leaves the store holding what it held. Call with `settings_file_lock` held; not the main
  /// thread.
  [[nodiscard]] Result<> save(const AppContext& ctx, const SavedSettings& saved);

  /// The store the key goes to; null: the file alone.
  [[nodiscard]] const std::shared_ptr<KeyStore>& store() const { return store_; }

 private:
  // Logs, the first time in this run, that the key is kept in the settings file and why.
  void say_kept_in_file(const KeyStoreError& why);

  std::shared_ptr<KeyStore> store_;
  std::atomic<bool> said_in_file_{false};
};

/// Start-up, on the runtime, before the auto-connect: the key `keeper.key_at_start` finds for `saved` (the settings
/// file's record) becomes the live key when the store gave it, winning over `--api-key` in `args` (one WARN line
/// says so). Holds `connect_lock` and `settings_file_lock` meanwhile, so no connect, save or get_settings sees the
/// settings without it. Runtime tasks only.
boost::asio::awaitable<void> take_key_at_start(AppContext ctx, std::shared_ptr<ApiKeyKeeper> keeper,
                                               SavedSettings saved, Args args);

/// One WARN line's text when `--api-key` gave another key than the one the store holds; none otherwise.
[[nodiscard]] std::optional<std::string> overridden_key_option(const StartKey& start, const Args& args,
                                                               const KeyStore& store);

}  // namespace quillmark::app
