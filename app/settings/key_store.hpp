#pragma once
// Where the API key can be kept out of the settings file: the desktop keyring, reached through the shell (the
// app layer holds no GLib). The settings file keeps the key only where no keyring answers.

#include <optional>
#include <string>

#include "src/result.hpp"

namespace quillmark::app {

/// Why the key store could not do what was asked.
struct KeyStoreError {
  /// What happened, in words for the log; never the key.
  std::string message;
  /// Nothing answers for the store (no session bus, no Secret Service on it): the key belongs in the file.
  /// False when a store answered and then failed (a locked keyring whose prompt was dismissed, a refusal).
  bool unreachable = false;
  /// The store holds a key but keeps it locked (a keyring not unlocked since the desktop session began).
  bool locked = false;
};

/// A place for the one API key both feeds use. Calls may wait on another process for a bounded time: not the
/// main thread once the window is up. Any other thread; calls are serialised by the implementation.
class KeyStore {
 public:
  virtual ~KeyStore() = default;

  /// The key kept there; none when none is.
  [[nodiscard]] virtual Result<std::optional<std::string>, KeyStoreError> read_key() = 0;

  /// Keeps `key` there, in place of any key kept before.
  [[nodiscard]] virtual Result<void, KeyStoreError> write_key(const std::string& key) = 0;

  /// Removes the key kept there; no error when none is.
  [[nodiscard]] virtual Result<void, KeyStoreError> clear_key() = 0;

  /// The store's name for the log and the page ("the desktop keyring").
  [[nodiscard]] virtual std::string name() const = 0;
};

}  // namespace quillmark::app
