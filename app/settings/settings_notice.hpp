#pragma once
// What the user is told about a settings file that is there but cannot be used: one WARN line at start-up,
// the `settings_file` member of get_state, and the "settings-file" event when a save moves the file aside.

#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "app/app_context.hpp"
#include "app/settings/settings.hpp"
#include "src/result.hpp"

namespace quillmark::app {

/// Start-up: reads the settings file (`load_settings_file`) and, when it is there but cannot be used, logs one
/// WARN line saying which file, why and what happens. Before the window exists.
[[nodiscard]] LoadedSettings load_settings_at_start();

/// The notice as the page gets it: null when all is well, else {"path", "problem", "message", "moved_to"}
/// ("moved_to" null while the file is still in place).
[[nodiscard]] nlohmann::ordered_json settings_file_json(const std::optional<SettingsFileProblem>& problem);

/// Writes the settings file (`write_settings_file`) and keeps the window's notice true: after the file was moved
/// aside the notice says where its bytes are; after a plain write a notice about a file left in place is
/// dropped. Each change goes to the page as "settings-file". Call with `settings_file_lock` held; any thread.
[[nodiscard]] Result<> save_settings_noting_moves(const AppContext& ctx, const SavedSettings& saved);

/// A failed save's text for the page, naming the settings file when the text does not already. Any thread.
[[nodiscard]] std::string naming_settings_file(const std::string& error);

}  // namespace quillmark::app
