/*
 * Turns a feed's health into the names and JSON object that describe it to a reader outside the
 * program.
 */
#include "src/feed_health.hpp"

namespace quillmark {

std::string_view to_string(FeedState state) {
  switch (state) {
    case FeedState::connecting: return "connecting";
    case FeedState::live: return "live";
    case FeedState::stale: return "stale";
    case FeedState::reconnecting: return "reconnecting";
    case FeedState::refused: return "refused";
    case FeedState::invalid_url: return "invalid_url";
    case FeedState::disconnected: return "disconnected";
  }
  // Reached only by a value outside the enumerators, since each case above returns.
  return "disconnected";
}

nlohmann::ordered_json feed_health_json(std::string_view feed, const FeedHealth& health,
                                        std::chrono::steady_clock::time_point now) {
  using nlohmann::ordered_json;
  using std::chrono::duration_cast;
  using std::chrono::seconds;
  // The ordered type keeps the keys in the order they are added. Every key is present each time,
  // with null for a missing value.
  ordered_json out = ordered_json::object();
  out["feed"] = feed;
  out["state"] = to_string(health.state);
  out["reason"] = health.reason.empty() ? ordered_json(nullptr) : ordered_json(health.reason);
  out["http_status"] = health.http_status ? ordered_json(*health.http_status) : ordered_json(nullptr);
  // Truncated, so a message 4.9 s old reads 4, while the retry time below rounds up: 4200 ms gives
  // 5199 / 1000 = 5.
  out["since_last_message"] = health.last_message
                                  ? ordered_json(duration_cast<seconds>(now - *health.last_message).count())
                                  : ordered_json(nullptr);
  // Whole seconds, rounded up, so a pause of 4.2 s reads "5s" rather than "4s".
  out["retry_in"] = health.retry_in ? ordered_json((health.retry_in->count() + 999) / 1000) : ordered_json(nullptr);
  return out;
}

}  // namespace quillmark
