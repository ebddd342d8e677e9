#pragma once
// Who may open which endpoint: the request target's path names the feed, and when the simulator
// requires an API key, the target's `api_key` query parameter must hold it.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "src/relay_endpoints.hpp"

namespace quillmark::relay_sim {

/// The two feeds.
enum class Endpoint : std::uint8_t { L2, Luld };

/// The answer to an upgrade request.
struct Admission {
  std::optional<Endpoint> endpoint;  ///< set when the upgrade may go ahead
  unsigned status = 101;             ///< otherwise the HTTP status to refuse it with (404 or 401)
};

/// Decides an upgrade request for `target` (path and query). With `required_key` set, the decoded
/// value of the first `api_key` parameter must equal it; the comparison takes the same time
/// wherever the two differ and whatever their lengths.
[[nodiscard]] Admission admit(std::string_view target, const std::optional<std::string>& required_key);

/// The symbol of a subscribe message ({"action":"subscribe","symbol":"ABAT"}), or nothing when the
/// frame is not one: not a JSON object, another action, or a symbol that is not a string of 1 to 32 bytes.
[[nodiscard]] std::optional<std::string> subscribed_symbol(std::string_view frame);

}  // namespace quillmark::relay_sim
