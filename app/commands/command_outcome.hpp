#pragma once
// What a page command answers, and the two function types that carry a command from the shell to the
// dispatcher and its answer back.

#include <functional>
#include <memory>
#include <string>

#include <nlohmann/json.hpp>

#include "src/result.hpp"

namespace quillmark::app {

/// A command's result: a JSON value, or one already written as JSON text.
struct CommandValue {
  CommandValue(nlohmann::ordered_json value = nullptr) : json(std::move(value)) {}  // NOLINT: implicit on purpose

  /// A result already written as JSON text: one of megabytes (the chart's history) is written once, without a
  /// document tree.
  /// `lease` is held until the text has been handed over, and let go with it.
  static CommandValue written(std::string json_text, std::shared_ptr<void> lease = nullptr) {
    CommandValue value;
    value.text = std::move(json_text);
    value.lease = std::move(lease);
    return value;
  }

  nlohmann::ordered_json json;  ///< the result (null when the command returns nothing)
  std::string text;             ///< the result as JSON text; used instead of `json` when not empty
  std::shared_ptr<void> lease;  ///< what the text holds while on its way (a place in a reply budget)
};

/// The answer to one page command: its value, or the error the page shows as it is.
using CommandOutcome = Result<CommandValue>;

/// Receives the outcome of one command; called exactly once, on a runtime thread.
using CommandReply = std::function<void(CommandOutcome)>;

/// Handles one page command: its name and the page's argument object; answers through `reply` once, from any
/// thread, and never blocks.
using CommandHandler = std::function<void(std::string name, nlohmann::json args, CommandReply reply)>;

}  // namespace quillmark::app
