#pragma once
// The replay's commands: start one (the command line's `--replay` and the "Replay…" list), control the bar
// (play, pause, speed, step, seek), and list the journaled days.

#include <cstdint>
#include <optional>
#include <string>

#include <boost/asio/awaitable.hpp>
#include <nlohmann/json.hpp>

#include "app/app_context.hpp"
#include "app/commands/command_outcome.hpp"
#include "src/result.hpp"

namespace quillmark::app::replay {

/// SYMBOL[@YYYY-MM-DD] (the command line's `--replay`) as symbol and day; without a day, New York's today at
/// `now_us`. The error is one sentence.
[[nodiscard]] Result<std::pair<std::string, std::string>> parse_replay_target(const std::string& target,
                                                                              std::int64_t now_us);

/// `start_replay`: ends whatever runs and plays the journal of `symbol` on `day` (none: today) from its first
/// record, at 1x. Refused when there is no journal of that day or it cannot be read.
boost::asio::awaitable<CommandOutcome> start_replay_command(AppContext ctx, std::string symbol,
                                                            std::optional<std::string> day);

/// `replay_control`: "play", "pause", "step" (one beat on, paused), "speed" (`speed` 0.25 to 20, or "max": as fast
/// as it goes) or "seek" (to `time_ms`, ms since the epoch, within the day). Replies with the replay's status.
/// Refused while nothing is replayed.
boost::asio::awaitable<CommandOutcome> replay_control_command(AppContext ctx, std::string action, nlohmann::json speed,
                                                              std::optional<std::int64_t> time_ms);

/// `list_journals`: the journaled days, newest first: [{"symbol","day","bytes","first","last"}].
boost::asio::awaitable<CommandOutcome> list_journals_command(AppContext ctx);

/// The replay's status for `get_state` ("replay-status"'s payload), null while live. Any thread.
[[nodiscard]] nlohmann::ordered_json replay_state_json(AppContext& ctx);

/// Starts the replay of `target` (SYMBOL[@YYYY-MM-DD]) at start-up; a failure is one ERROR line. Runtime tasks.
boost::asio::awaitable<void> start_replay_at_launch(AppContext ctx, std::string target);

}  // namespace quillmark::app::replay
