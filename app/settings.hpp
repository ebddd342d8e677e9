#pragma once
// The saved connection settings: $HOME/.config/corvane/quillmark-gui.json, read once at start-up, merged over
// the command-line options, and rewritten when the page saves its settings dialog.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "src/config.hpp"

namespace quillmark::app {

/// The live connection settings kept in the application state.
struct AppSettings {
  std::string remote;                  ///< relay WebSocket URL
  std::optional<std::string> api_key;  ///< API key for both WebSocket endpoints; may be present and empty
  std::string luld_ws_url;             ///< LULD WebSocket URL

  bool operator==(const AppSettings&) const = default;
};

/// The persisted record: each field absent unless the file holds a string for it.
struct SavedSettings {
  std::optional<std::string> remote;
  std::optional<std::string> api_key;
  std::optional<std::string> luld_ws_url;

  bool operator==(const SavedSettings&) const = default;

  /// `$HOME/.config/corvane/quillmark-gui.json`; none when HOME is unset or not valid UTF-8. An empty HOME
  /// gives the relative path `.config/corvane/quillmark-gui.json`. Any thread (reads the environment).
  [[nodiscard]] static std::optional<std::filesystem::path> config_path();

  /// Reads and parses the file at `config_path()`. Never fails and never logs: a missing path, an unreadable
  /// or invalid file all give the record with every field absent.
  [[nodiscard]] static SavedSettings load();

  /// Parses the text of a settings file strictly: the top level must be one object; missing keys and nulls
  /// are absent; unknown keys are ignored; a duplicated key, a value that is neither a string nor null,
  /// trailing text or invalid UTF-8 make the whole text invalid (every field absent). Never throws.
  [[nodiscard]] static SavedSettings parse(std::string_view text) noexcept;
};

/// The live settings at start-up: each saved value that is present wins over its command-line option.
[[nodiscard]] AppSettings merge_settings(const SavedSettings& saved, const Args& args);

/// The file's text: the three keys in order, two-space indent, `api_key` null when absent, no final newline.
/// Expects valid UTF-8 strings.
[[nodiscard]] std::string render_settings(const std::string& remote, const std::optional<std::string>& api_key,
                                          const std::string& luld_ws_url);

/// Writes the settings file so that a reader sees the old file or the new one, never a part: the text goes to
/// a new 0600 file in the same directory, is flushed to disk and renamed over the old file. Missing directories
/// are created (0777 before umask). Returns the system's error text on failure (the old file is left as it
/// was), an explanation when HOME is unset, or nullopt on success. Any thread; callers serialise saves.
[[nodiscard]] std::optional<std::string> save_settings_file(const std::string& remote,
                                                            const std::optional<std::string>& api_key,
                                                            const std::string& luld_ws_url);

}  // namespace quillmark::app
