#pragma once
// The process's one logging facility: every record becomes one line on standard output,
//   2024-05-01T13:45:07.123456Z  INFO quillmark_gui: message
// with the module path taken from the logger's name; quillmark::log::module gives other modules theirs.

#include <filesystem>
#include <memory>
#include <optional>
#include <string_view>

#include <spdlog/common.h>
#include <spdlog/formatter.h>

#include "src/result.hpp"

namespace quillmark::app {

/// The module path of the application's own records.
inline constexpr std::string_view app_module = "quillmark_gui";

/// Whether colour escapes are written, given the value of NO_COLOR (nullptr when it is unset).
bool colour_wanted(const char* no_color);

/// Builds the formatter that lays out one record as a line, with or without colour escapes.
std::unique_ptr<spdlog::formatter> make_line_formatter(bool colour);

/// Where the log goes and from which level on.
struct LogOptions {
  spdlog::level::level_enum level = spdlog::level::info;
  std::optional<std::filesystem::path> file;  ///< none: standard output
};

/// The level `--log-level` names: "trace", "debug", "info", "warn" or "error"; none for anything else.
std::optional<spdlog::level::level_enum> log_level_named(std::string_view name);

/// Opens `path` for the log: appended, created with mode 0600, never through a symbolic link. The error
/// names the file and the reason.
Result<std::FILE*> open_log_file(const std::filesystem::path& path);

/// Installs the global logger at `options.level` and above, to `options.file` or standard output (colour only
/// there, unless NO_COLOR is non-empty), and makes it the default. Fails when logging is installed already or
/// the file cannot be opened. Main thread, before anything logs.
Result<> install_logging(const LogOptions& options = {});

}  // namespace quillmark::app
