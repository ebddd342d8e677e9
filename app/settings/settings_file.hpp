#pragma once
// The settings file on disk: its bytes read safely, an unusable file moved aside whole, a new text put in place
// atomically. POSIX calls only; what the bytes mean is settings.hpp's.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "src/result.hpp"

namespace quillmark::app {

/// The file's bytes: none when nothing is there (no file, or a folder on the way missing), an error when what
/// is there cannot be read as a settings file. It is looked at before it is opened (a directory or a FIFO is
/// never opened, a large file never read), and at most `max_settings_file_bytes` + 1 bytes are read, however
/// it grows meanwhile. Any thread.
Result<std::optional<std::string>> read_settings_bytes(const std::filesystem::path& path);

/// Renames `file` whole (a file, or a directory with all it holds) to `<name>.unreadable-<UTC time>` beside it,
/// with "-2", "-3", … when that name is taken: never over another file. The new path, or why it cannot move.
Result<std::filesystem::path> move_aside(const std::filesystem::path& file);

/// Replaces `file` with `text` through a 0600 temporary file in the same directory: written in full,
/// flushed to disk, then renamed over the old file, so a failure at any step leaves the old file as it was.
Result<> replace_file(const std::filesystem::path& file, std::string_view text);

}  // namespace quillmark::app
