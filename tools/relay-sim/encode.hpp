#pragma once
// The wire text of each simulated event: one compact JSON object per text frame, in the forms the
// viewer's relay and LULD clients read.

#include <string>
#include <string_view>

#include "tools/relay-sim/feed.hpp"

namespace quillmark::relay_sim {

/// `text` as a JSON string literal, quotes included.
[[nodiscard]] std::string json_string(std::string_view text);

/// The frame text of `event` for the subscriber of `symbol_json` (the symbol as a JSON string literal,
/// made once per subscription with json_string).
[[nodiscard]] std::string encode_event(const SimEvent& event, std::string_view symbol_json);

}  // namespace quillmark::relay_sim
