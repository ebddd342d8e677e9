/*
 * Stores each feed's health in the state and sends the same value to the page. Both reporting
 * functions pick the stored value through one lookup by feed, so the check, the store and the
 * event concern the same feed.
 */
#include "app/connection/feed_health_report.hpp"

#include <chrono>

#include "app/app_handle.hpp"
#include "app/events.hpp"
#include "app/state.hpp"

namespace quillmark::app {
namespace {

const char* feed_name(Feed feed) { return feed == Feed::relay ? "relay" : "luld"; }

runtime::Guarded<FeedHealth>& slot(AppState& state, Feed feed) {
  return feed == Feed::relay ? state.relay_health : state.luld_health;
}

}  // namespace

void report_feed_health(AppHandle& handle, AppState& state, Feed feed, const FeedHealth& health) {
  // Stored before the event, so a get_state prompted by it finds this health or a newer one.
  slot(state, feed).set(health);
  emit_event(handle, "feed-health", feed_health_json(feed_name(feed), health, std::chrono::steady_clock::now()));
}

void report_feed_disconnected(AppHandle& handle, AppState& state, Feed feed) {
  if (slot(state, feed).get().state == FeedState::disconnected) return;
  report_feed_health(handle, state, feed, FeedHealth{});
}

nlohmann::ordered_json feeds_json(AppState& state) {
  // One clock reading for both feeds, so their figures are taken at the same moment.
  const auto now = std::chrono::steady_clock::now();
  return nlohmann::ordered_json{{"relay", feed_health_json("relay", state.relay_health.get(), now)},
                                {"luld", feed_health_json("luld", state.luld_health.get(), now)}};
}

}  // namespace quillmark::app
