#pragma once
// How healthy a feed (the relay or the LULD band feed) is right now, as the page shows it: green only
// while messages arrive.

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace quillmark {

/// The health states of one feed.
enum class FeedState : std::uint8_t {
  connecting,    ///< before the first subscribed session of this connection
  live,          ///< subscribed, and a message arrived within the stale limit
  stale,         ///< subscribed, but no message for the stale limit or longer
  reconnecting,  ///< the session ended or an attempt failed; the next attempt follows the pause
  refused,       ///< the upgrade was answered with HTTP 401 or 403 (the key); attempts go on
  invalid_url,   ///< the URL cannot be used; no attempts until the settings change
  disconnected,  ///< no connection
};

/// The state's name on the wire: "connecting", "live", …, "invalid_url", "disconnected".
[[nodiscard]] std::string_view to_string(FeedState state);

/// One feed's health, as the page receives it.
struct FeedHealth {
  FeedState state = FeedState::disconnected;
  std::string reason;              ///< short words for `reconnecting` ("connection refused"); else empty
  std::optional<int> http_status;  ///< 401 or 403 for `refused`
  std::optional<std::chrono::milliseconds> retry_in;  ///< until the next attempt, for `reconnecting`
  /// When the connection's last message arrived; none before the first.
  std::optional<std::chrono::steady_clock::time_point> last_message;

  bool operator==(const FeedHealth&) const = default;
};

/// {"feed":…,"state":…,"reason":…|null,"http_status":…|null,"since_last_message":…|null,"retry_in":…|null},
/// with whole seconds (counted at `now`) and keys in this order.
[[nodiscard]] nlohmann::ordered_json feed_health_json(std::string_view feed, const FeedHealth& health,
                                                      std::chrono::steady_clock::time_point now);

}  // namespace quillmark
