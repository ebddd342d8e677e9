#pragma once
// Named loggers of the library: each record carries its module path (for example
// "quillmark::ws_client"), which the program's line layout prints before the message.

#include <memory>
#include <string>
#include <string_view>

#include <spdlog/logger.h>

namespace quillmark::log {

/// The logger for `module`, cloned from the default logger (same sinks and layout) on first use. Any thread.
std::shared_ptr<spdlog::logger> module(std::string_view module_path);

/// Text from outside (symbols, URLs, frames, error texts) made safe for one log line: control characters
/// become \n, \r, \t or \xNN, so one record is
/// always one line (the rest, backslashes included, stays as it is). Any thread.
[[nodiscard]] std::string escape(std::string_view text);

}  // namespace quillmark::log
