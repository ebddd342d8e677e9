#pragma once
// The process's one logging facility: every record becomes one line on standard output,
//   2024-05-01T13:45:07.123456Z  INFO quillmark_gui: message
// with the module path taken from the logger's name; quillmark::log::module gives other modules theirs.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <spdlog/common.h>
#include <spdlog/formatter.h>
#include <spdlog/sinks/sink.h>

#include "src/result.hpp"

namespace quillmark::app {

/// The module path of the application's own records.
inline constexpr std::string_view app_module = "quillmark_gui";

/// Whether colour escapes are written, given the value of NO_COLOR (nullptr when it is unset).
bool colour_wanted(const char* no_color);

/// Builds the formatter that lays out one record as a line, with or without colour escapes.
std::unique_ptr<spdlog::formatter> make_line_formatter(bool colour);

/// The size at which a log file is rotated: it becomes "<file>.1" (replacing the one before) and a new file
/// starts, so the log takes at most twice this on disk.
inline constexpr std::uint64_t log_file_bytes = 32ULL * 1024 * 1024;

/// Where the log goes and from which level on.
struct LogOptions {
  spdlog::level::level_enum level = spdlog::level::info;
  std::optional<std::filesystem::path> file;  ///< none: standard output
  std::uint64_t rotate_at = log_file_bytes;   ///< a file's size at which it is rotated
};

/// Keeps DEBUG and TRACE lines of one kind from flooding the log: of the lines of one kind (the logger and the
/// text before the first ": ") in a window of `window` from the first, `kept_per_window` are written and the rest
/// counted; once the window has passed, one line says how many ("L2 WS unknown message type: 19,800 more in the
/// last 10 s"). Pure: the time is given. One thread at a time.
class RepeatSummary {
 public:
  /// How long a kind's window lasts.
  static constexpr std::chrono::seconds window{10};
  /// The lines of one kind written in a window.
  static constexpr std::uint64_t kept_per_window = 5;
  /// Kinds followed at once; lines of further kinds are written as they come.
  static constexpr std::size_t kinds_followed = 1000;

  /// A summary due: the logger, the level and the line's text.
  struct Summary {
    std::string logger;
    spdlog::level::level_enum level;
    std::string text;
  };

  /// Whether a line of `level` from `logger` saying `text` at `now` is written.
  [[nodiscard]] bool admit(std::string_view logger, spdlog::level::level_enum level, std::string_view text,
                           std::chrono::system_clock::time_point now);

  /// The summaries of the windows that have passed by `now`; those kinds start afresh.
  [[nodiscard]] std::vector<Summary> ended(std::chrono::system_clock::time_point now);

 private:
  struct Kind {
    std::chrono::system_clock::time_point started;
    spdlog::level::level_enum level;
    std::uint64_t written = 0;
    std::uint64_t skipped = 0;
  };
  std::map<std::pair<std::string, std::string>, Kind> kinds_;  // by logger and the text's head
};

/// `count` with a comma between each group of three digits: 19800 is "19,800".
[[nodiscard]] std::string with_thousands(std::uint64_t count);

/// The level `--log-level` names: "trace", "debug", "info", "warn" or "error"; none for anything else.
std::optional<spdlog::level::level_enum> log_level_named(std::string_view name);

/// Opens `path` for the log: appended, created with mode 0600 (and made so), never through a symbolic link, and
/// without waiting: anything but a regular file (a FIFO, a socket, a device) is refused. The error names the file
/// and the reason. The descriptor is the caller's.
Result<int> open_log_file(const std::filesystem::path& path);

/// The sink `install_logging` writes through, for `options`. Fails when the file cannot be opened.
Result<std::shared_ptr<spdlog::sinks::sink>> make_log_sink(const LogOptions& options);

/// Installs the global logger at `options.level` and above, to `options.file` or standard output (colour only
/// there, unless NO_COLOR is non-empty), and makes it the default. Repeated DEBUG and TRACE lines are summarised
/// (`RepeatSummary`); a file is rotated at `options.rotate_at`; a write that fails (a full disk) is said once on
/// standard error and the program goes on. Fails when logging is installed already or the file cannot be opened.
/// Main thread, before anything logs.
Result<> install_logging(const LogOptions& options = {});

}  // namespace quillmark::app
