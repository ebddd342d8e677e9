#pragma once
// `get_state`: the whole picture a page that (re)loads needs.

#include <cstdint>
#include <optional>
#include <string>

#include <boost/asio/awaitable.hpp>

#include "app/app_context.hpp"
#include "app/commands/command_outcome.hpp"

namespace quillmark::app {

/// `get_state`: the symbol, connection, depth, company, switches, both feeds' health, the settings file's notice,
/// the LULD band and the chart's settings; asks for a fresh "depth-update" on the next beat.
boost::asio::awaitable<CommandOutcome> get_state_command(AppContext ctx);

}  // namespace quillmark::app
