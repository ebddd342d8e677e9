#pragma once
// The simulator's command line.

#include <variant>

#include <spdlog/common.h>

#include "tools/relay-sim/server.hpp"

namespace quillmark::relay_sim {

/// What the command line asks for.
struct CommandLine {
  ServerOptions server;
  spdlog::level::level_enum log_level = spdlog::level::info;
};

/// Parses the command line. On --help, or on an error (which it reports on standard error), it
/// returns the exit status to end with instead.
[[nodiscard]] std::variant<CommandLine, int> parse_command_line(int argc, char** argv);

}  // namespace quillmark::relay_sim
