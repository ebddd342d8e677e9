#pragma once
// Named loggers of the library: each record carries its module path (for example
// "quillmark::ws_client"), which the program's line layout prints before the message.

#include <memory>
#include <string_view>

#include <spdlog/logger.h>

namespace quillmark::log {

/// The logger for `module`, cloned from the default logger (same sinks and layout) on first use. Any thread.
std::shared_ptr<spdlog::logger> module(std::string_view module_path);

}  // namespace quillmark::log
