#pragma once
// Reporting the health of the relay and LULD feeds (the value itself is src/feed_health.hpp's): kept in the
// state (for get_state) and sent as "feed-health" on every change.

#include <nlohmann/json.hpp>

#include "src/feed_health.hpp"

namespace quillmark::app {

class AppHandle;
struct AppState;

/// The two feeds a connection follows.
enum class Feed { relay, luld };

/// Stores `health` as the feed's current health and emits "feed-health". Any thread.
void report_feed_health(AppHandle& handle, AppState& state, Feed feed, const FeedHealth& health);

/// Reports `disconnected` for the feed unless that is already its state. Any thread.
void report_feed_disconnected(AppHandle& handle, AppState& state, Feed feed);

/// {"relay":{…},"luld":{…}}: both feeds' current health, as "feed-health" carries it. Any thread.
nlohmann::ordered_json feeds_json(AppState& state);

}  // namespace quillmark::app
