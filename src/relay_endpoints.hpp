#pragma once
// Where a relay listens unless told otherwise, and its two WebSocket endpoints. The program's default URLs
// and the simulated relay both take them from here.

#include <cstdint>
#include <string_view>

namespace quillmark {

/// The relay's port when none is configured.
inline constexpr std::uint16_t default_relay_port = 30083;
/// The relay (Level II depth, trades, company info) endpoint.
inline constexpr std::string_view l2_path = "/api/ws/l2";
/// The LULD band endpoint.
inline constexpr std::string_view luld_path = "/api/ws/luld";

}  // namespace quillmark
