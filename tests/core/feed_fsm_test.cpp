// The feed reconnect loop's decisions, stepped by hand: no sockets, no timers.

#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "src/feed_fsm.hpp"

namespace quillmark {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using spdlog::level::err;
using spdlog::level::info;
using spdlog::level::warn;

// The first value is the pause before a retry, and the last is the 20s quoted when a silent link
// is closed. The two in the middle are equal, so these tests would not notice if they were
// swapped.
const FeedTimings timings{5000ms, 10000ms, 10000ms, 20000ms};
// The clock's epoch serves as a fixed origin. Times are passed in as offsets from it, so no result
// depends on the real clock or on waiting.
const Clock::time_point t0{};

// The URL is handed over with its key already masked, and the expected warnings repeat it exactly
// as given.
FeedFsm relay() { return FeedFsm(relay_feed_policy, "ws://h/api/ws/l2?api_key=****", "ABAT", timings); }
FeedFsm luld() { return FeedFsm(luld_feed_policy, "ws://h/api/ws/luld", "ABAT", timings); }

// Builds an expected health from the parts a case cares about. The last member, the time of the
// last message, stays empty to match what expect_step clears.
FeedHealth health(FeedState state, std::string reason = {}, std::optional<int> status = {},
                  std::optional<std::chrono::milliseconds> retry = {}) {
  return FeedHealth{state, std::move(reason), status, retry, {}};
}

// What a step must be; the health is compared without the time of the last message.
struct Expected {
  FeedAction action;
  // Whether the step also tells the caller to drop the connection. It is separate from the action
  // because a pause can come with or without a drop.
  bool drop;
  // Empty means that the step must report no health at all, not that the health is ignored.
  std::optional<FeedHealth> health;
  // Has three meanings: empty for no report, true for link up, false for link down. Only the LULD
  // cases expect a value.
  std::optional<bool> link;
  // Compared as a whole, so the level, text, number and order of the lines all count.
  std::vector<FeedLogLine> logs;
};

void expect_step(const FeedStep& step, const Expected& expected) {
  EXPECT_EQ(step.action, expected.action);
  EXPECT_EQ(step.drop_connection, expected.drop);
  EXPECT_EQ(step.link, expected.link);
  EXPECT_EQ(step.logs, expected.logs);
  // Stops before a missing health is dereferenced. ASSERT returns from this helper only, so the
  // caller's loop goes on to its next case.
  ASSERT_EQ(step.health.has_value(), expected.health.has_value());
  if (step.health) {
    // The step is const, so the time is cleared on a copy. GreenOnlyWhileMessagesArrive checks
    // that time instead.
    auto got = *step.health;
    got.last_message.reset();
    EXPECT_EQ(got, *expected.health) << to_string(got.state) << " / " << got.reason;
  }
}

// `make` is a factory rather than a finished machine, so a case starts from a fresh one and
// inherits no state from the case before it.
struct Case {
  const char* name;
  std::function<FeedFsm()> make;
  std::function<void(FeedFsm&)> before;  // the steps that lead up to the one under test
  std::function<FeedStep(FeedFsm&)> step;
  Expected expected;
};

// The three parts go to different places: the first text into the warning, the second into the
// health's reason, and the third is the HTTP status if the server answered with one.
const OpenFailure refused_port{"Connection refused", "connection refused", std::nullopt};
// 401 and 403 lead to the refused state, which carries the status but no reason and no retry time.
// The 500 below is the contrast: it becomes an ordinary reconnect with the reason "HTTP 500" and
// no status.
const OpenFailure key_refused{"HTTP error: 401 Unauthorized", "HTTP 401", 401};
const OpenFailure forbidden{"HTTP error: 403 Forbidden", "HTTP 403", 403};
const OpenFailure server_error{"HTTP error: 500 Internal Server Error", "HTTP 500", 500};
const OpenFailure no_answer{"no answer within 10s", "no answer in 10s", std::nullopt};

// For cases that apply their event to a new machine. Several do so without calling start() first,
// so the outcome of a failed open must not depend on it.
void nothing(FeedFsm&) {}
// Takes a machine through start, open and subscribe in the order of a real session. It ends with
// no message received and with silence counted from t0.
void subscribed(FeedFsm& fsm) {
  (void)fsm.start(Result<>());
  (void)fsm.opened();
  (void)fsm.subscribed(t0);
}

const std::string relay_retry = "L2 WS disconnected, reconnecting in 5s...";

TEST(FeedFsm, DecidesWhatFollowsEachEvent) {
  // An expected step reads: action, drop, health, link, log lines. Both feeds pause after a
  // failure, but their policies differ. After a failed open the relay also announces the retry,
  // while LULD logs only the warning. After a failed subscribe the relay keeps its connection and
  // LULD drops it; neither announces a retry. A refused key still pauses for another attempt,
  // although its health shows no retry time. On a read error the log keeps "Connection reset by
  // peer" while the health's reason starts in lower case.
  const std::vector<Case> cases = {
      {"a usable URL opens; the start is reported by the connection itself",
       relay,
       nothing,
       [](FeedFsm& f) { return f.start(Result<>()); },
       {FeedAction::open, false, std::nullopt, {}, {}}},
      {"an unusable URL is said once and never tried",
       relay,
       nothing,
       [](FeedFsm& f) { return f.start(fail("URL error: URL scheme not supported")); },
       {FeedAction::idle,
        false,
        health(FeedState::invalid_url),
        {},
        {{warn, "L2 WS connect failed (ws://h/api/ws/l2?api_key=****): URL error: URL scheme not supported"}}}},
      {"an open connection subscribes",
       relay,
       [](FeedFsm& f) { (void)f.start(Result<>()); },
       [](FeedFsm& f) { return f.opened(); },
       {FeedAction::subscribe, false, std::nullopt, {}, {}}},
      {"relay: a refused port pauses, reconnecting",
       relay,
       [](FeedFsm& f) { (void)f.start(Result<>()); },
       [](FeedFsm& f) { return f.open_failed(refused_port); },
       {FeedAction::pause,
        true,
        health(FeedState::reconnecting, "connection refused", {}, 5000ms),
        {},
        {{warn, "L2 WS connect failed (ws://h/api/ws/l2?api_key=****): Connection refused"}, {info, relay_retry}}}},
      {"LULD: a failed open logs only the warning",
       luld,
       [](FeedFsm& f) { (void)f.start(Result<>()); },
       [](FeedFsm& f) { return f.open_failed(refused_port); },
       {FeedAction::pause,
        true,
        health(FeedState::reconnecting, "connection refused", {}, 5000ms),
        {},
        {{warn, "LULD WS connect failed (ws://h/api/ws/luld): Connection refused"}}}},
      {"401 is a refused key",
       relay,
       nothing,
       [](FeedFsm& f) { return f.open_failed(key_refused); },
       {FeedAction::pause,
        true,
        health(FeedState::refused, {}, 401),
        {},
        {{warn, "L2 WS connect failed (ws://h/api/ws/l2?api_key=****): HTTP error: 401 Unauthorized"},
         {info, relay_retry}}}},
      {"403 too",
       relay,
       nothing,
       [](FeedFsm& f) { return f.open_failed(forbidden); },
       {FeedAction::pause,
        true,
        health(FeedState::refused, {}, 403),
        {},
        {{warn, "L2 WS connect failed (ws://h/api/ws/l2?api_key=****): HTTP error: 403 Forbidden"},
         {info, relay_retry}}}},
      {"a refused key is reported again on every attempt",
       relay,
       [](FeedFsm& f) { (void)f.open_failed(key_refused); },
       [](FeedFsm& f) { return f.open_failed(key_refused); },
       {FeedAction::pause,
        true,
        health(FeedState::refused, {}, 401),
        {},
        {{warn, "L2 WS connect failed (ws://h/api/ws/l2?api_key=****): HTTP error: 401 Unauthorized"},
         {info, relay_retry}}}},
      {"another HTTP status is an ordinary failure",
       relay,
       nothing,
       [](FeedFsm& f) { return f.open_failed(server_error); },
       {FeedAction::pause,
        true,
        health(FeedState::reconnecting, "HTTP 500", {}, 5000ms),
        {},
        {{warn, "L2 WS connect failed (ws://h/api/ws/l2?api_key=****): HTTP error: 500 Internal Server Error"},
         {info, relay_retry}}}},
      {"no answer within the open limit",
       relay,
       nothing,
       [](FeedFsm& f) { return f.open_failed(no_answer); },
       {FeedAction::pause,
        true,
        health(FeedState::reconnecting, "no answer in 10s", {}, 5000ms),
        {},
        {{warn, "L2 WS connect failed (ws://h/api/ws/l2?api_key=****): no answer within 10s"}, {info, relay_retry}}}},
      {"relay: subscribed reads; health waits for the first message",
       relay,
       [](FeedFsm& f) { (void)f.opened(); },
       [](FeedFsm& f) { return f.subscribed(t0); },
       {FeedAction::read, false, std::nullopt, {}, {{info, "L2 WS connected, subscribed to ABAT"}}}},
      {"LULD: subscribed reports the link up",
       luld,
       [](FeedFsm& f) { (void)f.opened(); },
       [](FeedFsm& f) { return f.subscribed(t0); },
       {FeedAction::read, false, std::nullopt, true, {{info, "LULD WS connected, subscribed to ABAT"}}}},
      {"relay: a failed subscribe keeps the connection through the pause",
       relay,
       nothing,
       [](FeedFsm& f) { return f.subscribe_failed("Broken pipe"); },
       {FeedAction::pause,
        false,
        health(FeedState::reconnecting, "subscribe failed", {}, 5000ms),
        {},
        {{warn, "L2 WS subscribe send failed: Broken pipe"}}}},
      {"LULD: a failed subscribe drops the connection, then pauses",
       luld,
       nothing,
       [](FeedFsm& f) { return f.subscribe_failed("Broken pipe"); },
       {FeedAction::pause,
        true,
        health(FeedState::reconnecting, "subscribe failed", {}, 5000ms),
        {},
        {{warn, "LULD WS subscribe send failed: Broken pipe"}}}},
      {"a closed session pauses, reconnecting",
       relay,
       subscribed,
       [](FeedFsm& f) { return f.session_ended(SessionEnd::closed, {}); },
       {FeedAction::pause,
        true,
        health(FeedState::reconnecting, "closed by relay", {}, 5000ms),
        {},
        {{info, relay_retry}}}},
      {"a read error is logged as an error",
       relay,
       subscribed,
       [](FeedFsm& f) { return f.session_ended(SessionEnd::read_error, "Connection reset by peer"); },
       {FeedAction::pause,
        true,
        health(FeedState::reconnecting, "connection reset by peer", {}, 5000ms),
        {},
        {{err, "L2 WS error: Connection reset by peer"}, {info, relay_retry}}}},
      {"a silent link closed by the client",
       relay,
       subscribed,
       [](FeedFsm& f) { return f.session_ended(SessionEnd::no_data, {}); },
       {FeedAction::pause,
        true,
        health(FeedState::reconnecting, "no data for 20s", {}, 5000ms),
        {},
        {{warn, "L2 WS no data for 20s, closing"}, {info, relay_retry}}}},
      {"LULD: a closed session reports the link down",
       luld,
       subscribed,
       [](FeedFsm& f) { return f.session_ended(SessionEnd::closed, {}); },
       {FeedAction::pause,
        true,
        health(FeedState::reconnecting, "closed by LULD feed", {}, 5000ms),
        false,
        {{info, "LULD WS disconnected, reconnecting in 5s..."}}}},
      {"after the pause, a new connection",
       relay,
       nothing,
       [](FeedFsm& f) { return f.pause_elapsed(); },
       {FeedAction::open, true, std::nullopt, {}, {}}},
      {"outside text cannot break a log line",
       [] { return FeedFsm(relay_feed_policy, "ws://h/", "AB\nCD", timings); },
       [](FeedFsm& f) { (void)f.opened(); },
       [](FeedFsm& f) { return f.subscribed(t0); },
       {FeedAction::read, false, std::nullopt, {}, {{info, "L2 WS connected, subscribed to AB\\nCD"}}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto fsm = c.make();
    // The lead-up must run on the same object as the step below, because the machine carries its
    // state from one event to the next.
    c.before(fsm);
    expect_step(c.step(fsm), c.expected);
  }
}

TEST(FeedFsm, TheRetryLineSaysThePauseThatIsWaited) {
  struct PauseCase {
    std::chrono::milliseconds pause;
    const char* said;
  };
  // Whole seconds are shown without decimals and are not turned into minutes, so 60000ms is "60s".
  // Below one second the text stays in milliseconds. Fractions lose their trailing zeros: 1500ms
  // is "1.5s", but 1001ms needs all three digits, "1.001s".
  for (const auto& [pause, said] :
       {PauseCase{5000ms, "5s"}, PauseCase{60000ms, "60s"}, PauseCase{40ms, "40ms"}, PauseCase{1500ms, "1.5s"},
        PauseCase{2250ms, "2.25s"}, PauseCase{1001ms, "1.001s"}}) {
    SCOPED_TRACE(said);
    const FeedTimings paused{pause, 10000ms, 10000ms, 20000ms};
    for (const auto& [policy, url] :
         {std::pair{relay_feed_policy, "ws://h/api/ws/l2"}, std::pair{luld_feed_policy, "ws://h/api/ws/luld"}}) {
      // The prefix comes from the policy, so one expected line serves both feeds, such as "L2 WS
      // disconnected, reconnecting in 1.5s...".
      const std::string line = std::string(policy.log_prefix) + " disconnected, reconnecting in " + said + "...";
      FeedFsm closed(policy, url, "ABAT", paused);
      subscribed(closed);
      const auto after_close = closed.session_ended(SessionEnd::closed, {});
      EXPECT_EQ(after_close.logs, (std::vector<FeedLogLine>{{info, line}}));
      EXPECT_EQ(after_close.health->retry_in, pause) << "the page counts down the same pause";
      // A second machine is needed because the first has already been through a session, and this
      // one must fail on its first open.
      FeedFsm refused(policy, url, "ABAT", paused);
      (void)refused.start(Result<>());
      const auto after_refusal = refused.open_failed(refused_port);
      // Checks both directions: a policy that announces the retry must end its log with this line,
      // and one that does not must end with something else. back() relies on a failed open logging
      // at least its warning.
      EXPECT_EQ(after_refusal.logs.back() == (FeedLogLine{info, line}), policy.announce_retry_after_failed_open);
    }
  }
}

TEST(FeedFsm, GreenOnlyWhileMessagesArrive) {
  auto fsm = relay();
  subscribed(fsm);
  EXPECT_EQ(fsm.health().state, FeedState::connecting) << "subscribed is not yet live";
  // Without a message so far, silence is measured from the moment of subscribing, so the first
  // check is due at t0 + 10s.
  EXPECT_EQ(fsm.next_silence_check(t0), t0 + 10s);
  EXPECT_FALSE(fsm.silence_check(t0 + 9999ms));
  // The limit is inclusive: 9999ms is still quiet enough, exactly 10s is not. The call also moves
  // the machine to stale, which the next lines rely on.
  ASSERT_TRUE(fsm.silence_check(t0 + 10s)) << "a subscribed session without a message goes stale";
  EXPECT_EQ(fsm.health().state, FeedState::stale);
  // Going stale does not invent a last message; the time stays empty when none ever arrived.
  EXPECT_FALSE(fsm.health().last_message);

  auto live = fsm.message(t0 + 11s);
  // A health comes back only when the state changes, here from stale to live.
  ASSERT_TRUE(live);
  EXPECT_EQ(live->state, FeedState::live);
  // Although nothing is reported, this message still moves the silence measure: 12s plus the 10s
  // limit gives the 22s checked next.
  EXPECT_FALSE(fsm.message(t0 + 12s)) << "each message does not report again";
  EXPECT_EQ(fsm.next_silence_check(t0 + 12s), t0 + 22s) << "measured from the last message";
  EXPECT_FALSE(fsm.silence_check(t0 + 21s));
  auto stale = fsm.silence_check(t0 + 22s);
  ASSERT_TRUE(stale);
  EXPECT_EQ(stale->state, FeedState::stale);
  // The time is that of the message at 12s, which was not reported itself, and not the time at
  // which the silence was noticed.
  EXPECT_EQ(stale->last_message, t0 + 12s);
  EXPECT_FALSE(fsm.silence_check(t0 + 30s)) << "stale is reported once";

  // The session ends: the connection's last message is kept through reconnecting, for the page's age.
  const auto ended = fsm.session_ended(SessionEnd::closed, {});
  ASSERT_TRUE(ended.health);
  EXPECT_EQ(ended.health->last_message, t0 + 12s);
  // By now 48 seconds have passed since the last message, far over the limit, but ending the
  // session switched the check off. Otherwise a stale report would replace the reconnecting state.
  EXPECT_FALSE(fsm.silence_check(t0 + 60s)) << "no session, no silence";
}

}  // namespace
}  // namespace quillmark
