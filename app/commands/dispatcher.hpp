#pragma once
// The command dispatcher: matches a page command by name, takes its arguments out of the JSON object the
// page sent and runs the command body on the runtime.

#include <string>
#include <string_view>

#include <boost/asio/any_io_executor.hpp>
#include <nlohmann/json.hpp>

#include "app/app_context.hpp"
#include "app/commands/command_outcome.hpp"

namespace quillmark::app {

/// Starts command `name` with the page's argument object `args` on `executor` and answers through `reply`:
/// the body's outcome, or the dispatcher's own rejection for an unknown name, a missing key or a value of
/// the wrong JSON type. Never blocks; any thread.
void dispatch_command(const boost::asio::any_io_executor& executor, AppContext context, std::string name,
                      nlohmann::json args, CommandReply reply);

}  // namespace quillmark::app
