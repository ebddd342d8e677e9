#pragma once
// The process's one logging facility: every record becomes one line on standard output,
//   2024-05-01T13:45:07.123456Z  INFO quillmark_gui: message
// with the module path taken from the logger's name; quillmark::log::module gives other modules theirs.

#include <memory>
#include <string_view>

#include <spdlog/formatter.h>

namespace quillmark::app {

/// The module path of the application's own records.
inline constexpr std::string_view app_module = "quillmark_gui";

/// Whether colour escapes are written, given the value of NO_COLOR (nullptr when it is unset).
bool colour_wanted(const char* no_color);

/// Builds the formatter that lays out one record as a line, with or without colour escapes.
std::unique_ptr<spdlog::formatter> make_line_formatter(bool colour);

/// Installs the global logger (standard output, INFO and above, colour unless NO_COLOR is non-empty)
/// and makes it the default; returns false when logging was already installed. Main thread, first thing.
bool install_logging();

}  // namespace quillmark::app
