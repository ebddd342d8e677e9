#include "app/settings/settings_notice.hpp"

#include <utility>

#include "app/app_handle.hpp"
#include "app/events.hpp"
#include "app/state.hpp"
#include "src/log.hpp"

namespace quillmark::app {

LoadedSettings load_settings_at_start() {
  LoadedSettings loaded = load_settings_file();
  if (loaded.problem) {
    log::module("quillmark_gui::settings")
        ->warn(
            "Settings file {} cannot be used ({}); starting with the command-line options and defaults; the "
            "file is left as it is and a save will first move it aside",
            log::escape(loaded.problem->path.string()), log::escape(loaded.problem->reason));
  }
  return loaded;
}

nlohmann::ordered_json settings_file_json(const std::optional<SettingsFileProblem>& problem) {
  using json = nlohmann::ordered_json;
  if (!problem) return nullptr;
  return json{{"path", problem->path.string()},
              {"problem", problem->reason},
              {"message", problem->message()},
              {"moved_to", problem->moved_to ? json(problem->moved_to->string()) : json(nullptr)}};
}

Result<> save_settings_noting_moves(const AppContext& ctx, const SavedSettings& saved) {
  auto written = write_settings_file(saved);
  if (!written) return written.error();

  std::optional<SettingsFileProblem> notice = *std::move(written);
  if (!notice) {
    // Nothing was moved: a notice about where old bytes went stays true; one about a file in place is not.
    const auto current = ctx.state->settings_file.get();
    if (!current || current->moved_to) return {};
  }
  ctx.state->settings_file.set(notice);
  emit_event(*ctx.handle, "settings-file", settings_file_json(notice));
  return {};
}

std::string naming_settings_file(const std::string& error) {
  // Without a path, the save failed for the path's own reason, which the error already says.
  const auto path = SavedSettings::config_path();
  if (!path || error.find(path->string()) != std::string::npos) return error;
  return "Cannot write " + path->string() + ": " + error;
}

}  // namespace quillmark::app
