/*
 * Decides what a feed's reconnect loop does next, without any I/O of its own. The caller reports
 * each event through a method, and the returned step carries the next action, the log lines and
 * any health to publish. A normal run goes start, opened, subscribed, message, session_ended,
 * pause_elapsed, and then opened again. Failures join that circle at the pause. The current
 * health, the subscribed flag and the subscription time are shared by all these calls, so the
 * order of events matters.
 */
#include "src/feed_fsm.hpp"

#include <algorithm>
#include <utility>

#include <fmt/format.h>

#include "src/log.hpp"

namespace quillmark {
namespace {

using spdlog::level::info;
using spdlog::level::warn;

// Whole seconds for texts, never below 1 so a shortened limit in a test still reads sensibly.
long long whole_seconds(std::chrono::milliseconds duration) {
  // The cast truncates, so 1500 ms gives 1, and 40 ms gives 0, which is raised to 1.
  return std::max<long long>(1, std::chrono::duration_cast<std::chrono::seconds>(duration).count());
}

// The reconnect pause as the log line says it: whole seconds as "5s", a shorter pause in milliseconds
// ("40ms"), any other in seconds to the millisecond ("1.5s").
std::string pause_text(std::chrono::milliseconds pause) {
  const auto ms = pause.count();
  if (ms % 1000 == 0) return fmt::format("{}s", ms / 1000);
  if (ms < 1000) return fmt::format("{}ms", ms);
  // Padding to three digits keeps the place value: 1050 ms gives "050", trimmed to "05", hence
  // "1.05s". The trimming stops before the string is empty because the remainder is not zero here.
  auto fraction = fmt::format("{:03}", ms % 1000);
  while (fraction.back() == '0') fraction.pop_back();
  return fmt::format("{}.{}s", ms / 1000, fraction);
}

// An error text as short words for the page: its first letter in lower case.
std::string short_words(std::string text) {
  if (!text.empty() && text[0] >= 'A' && text[0] <= 'Z') text[0] = static_cast<char>(text[0] - 'A' + 'a');
  return text;
}

}  // namespace

// The URL is escaped once here, as only log lines use it. The symbol stays raw because symbol()
// hands it out, so it is escaped where it is logged.
FeedFsm::FeedFsm(FeedPolicy policy, std::string masked_url, std::string symbol, FeedTimings timings)
    : policy_(policy), masked_url_(log::escape(masked_url)), symbol_(std::move(symbol)), timings_(timings) {}

std::optional<FeedHealth> FeedFsm::change(FeedHealth next, bool again) {
  // Copied before the comparison, so a new message time alone never counts as a change of health.
  next.last_message = health_.last_message;  // the connection's last message outlives its sessions
  if (next == health_ && !again) return std::nullopt;
  health_ = std::move(next);
  return health_;
}

FeedHealth FeedFsm::reconnecting(std::string reason) const {
  return {FeedState::reconnecting, std::move(reason), {}, timings_.reconnect_pause, {}};
}

std::string FeedFsm::retry_line() const {
  return fmt::format("{} disconnected, reconnecting in {}...", policy_.log_prefix,
                     pause_text(timings_.reconnect_pause));
}

FeedStep FeedFsm::retry_after_pause(FeedStep step, FeedHealth next) {
  step.action = FeedAction::pause;
  // Reported again on every attempt, so the page's countdown starts afresh.
  step.health = change(std::move(next), /*again=*/true);
  return step;
}

FeedStep FeedFsm::start(const Result<>& url_check) {
  FeedStep step;
  if (!url_check) {
    // Nothing can come of an attempt: say so once and wait for new settings.
    step.action = FeedAction::idle;
    step.logs.push_back({warn, fmt::format("{} connect failed ({}): {}", policy_.log_prefix, masked_url_,
                                           log::escape(url_check.error().message))});
    step.health = change({FeedState::invalid_url, {}, {}, {}, {}});
    return step;
  }
  step.action = FeedAction::open;
  step.health = change({FeedState::connecting, {}, {}, {}, {}});
  return step;
}

// Health is left as it was: an open connection proves nothing until a message arrives.
FeedStep FeedFsm::opened() { return FeedStep{FeedAction::subscribe, false, std::nullopt, std::nullopt, {}}; }

FeedStep FeedFsm::open_failed(const OpenFailure& failure) {
  FeedStep step;
  step.drop_connection = true;
  step.logs.push_back(
      {warn, fmt::format("{} connect failed ({}): {}", policy_.log_prefix, masked_url_, log::escape(failure.message))});
  if (policy_.announce_retry_after_failed_open) step.logs.push_back({info, retry_line()});
  // The page gets the status instead of a reason, but the loop still pauses and tries again.
  if (failure.http_status == 401 || failure.http_status == 403) {
    return retry_after_pause(std::move(step), {FeedState::refused, {}, failure.http_status, {}, {}});
  }
  return retry_after_pause(std::move(step), reconnecting(failure.reason));
}

FeedStep FeedFsm::subscribed(Clock::time_point now) {
  // From here silence_check may report stale. The state does not become live yet; message() does
  // that.
  subscribed_ = true;
  subscribed_at_ = now;
  FeedStep step;
  step.action = FeedAction::read;
  if (policy_.reports_link) step.link = true;
  step.logs.push_back({info, fmt::format("{} connected, subscribed to {}", policy_.log_prefix, log::escape(symbol_))});
  return step;
}

FeedStep FeedFsm::subscribe_failed(const std::string& error) {
  FeedStep step;
  step.logs.push_back({warn, fmt::format("{} subscribe send failed: {}", policy_.log_prefix, log::escape(error))});
  // A connection kept through the pause is dropped by the step from pause_elapsed.
  step.drop_connection = !policy_.keep_connection_through_subscribe_pause;
  return retry_after_pause(std::move(step), reconnecting("subscribe failed"));
}

FeedStep FeedFsm::session_ended(SessionEnd how, const std::string& error) {
  // Stops silence_check from replacing the reconnecting state with stale during the pause.
  subscribed_ = false;
  FeedStep step;
  step.drop_connection = true;
  if (policy_.reports_link) step.link = false;
  std::string reason;
  switch (how) {
    case SessionEnd::closed: reason = fmt::format("closed by {}", policy_.peer); break;
    case SessionEnd::read_error:
      step.logs.push_back({spdlog::level::err, fmt::format("{} error: {}", policy_.log_prefix, log::escape(error))});
      // The page gets the unescaped text; only the log line is escaped.
      reason = short_words(error);
      break;
    case SessionEnd::no_data:
      reason = fmt::format("no data for {}s", whole_seconds(timings_.idle_timeout));
      step.logs.push_back({warn, fmt::format("{} {}, closing", policy_.log_prefix, reason)});
      break;
  }
  step.logs.push_back({info, retry_line()});
  return retry_after_pause(std::move(step), reconnecting(std::move(reason)));
}

// Asks for the drop even though most failures already did, since a failed subscribe send may have
// left the connection open.
FeedStep FeedFsm::pause_elapsed() { return FeedStep{FeedAction::open, true, std::nullopt, std::nullopt, {}}; }

std::optional<FeedHealth> FeedFsm::message(Clock::time_point now) {
  // Stored before the early return, so the time advances on every message while health is reported
  // only on the turn to live.
  health_.last_message = now;
  if (health_.state == FeedState::live) return std::nullopt;
  return change({FeedState::live, {}, {}, {}, {}});
}

std::optional<FeedHealth> FeedFsm::silence_check(Clock::time_point now) {
  if (!subscribed_ || health_.state == FeedState::stale) return std::nullopt;
  auto quiet_since = subscribed_at_;
  // The last message may belong to an earlier session. With a 10 s limit, a message at 3 s and a
  // subscription at 60 s, silence counts from 60 s and turns stale at 70 s, not at once.
  if (health_.last_message) quiet_since = std::max(quiet_since, *health_.last_message);
  if (now - quiet_since < timings_.stale_after) return std::nullopt;
  return change({FeedState::stale, {}, {}, {}, {}});
}

FeedFsm::Clock::time_point FeedFsm::next_silence_check(Clock::time_point now) const {
  if (!subscribed_ || health_.state == FeedState::stale) {
    // Nothing to find until a message or a new session changes the state; look again now and then.
    return now + std::min<Clock::duration>(timings_.stale_after, std::chrono::seconds(1));
  }
  auto quiet_since = subscribed_at_;
  if (health_.last_message) quiet_since = std::max(quiet_since, *health_.last_message);
  // At exactly this time silence_check already reports stale, as it only holds back while the
  // quiet time is below the limit.
  return quiet_since + timings_.stale_after;
}

}  // namespace quillmark
