#pragma once
// The decisions of a feed's reconnect loop, apart from the I/O that carries them out: after each thing
// that happens to a connection attempt or a session, what the loop does next, what it logs and which
// health state follows. Serves the relay and the LULD feed; tests step it without sockets.

#include <chrono>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <spdlog/common.h>

#include "src/feed_health.hpp"
#include "src/result.hpp"

namespace quillmark {

/// The limits of one feed; tests shorten them.
struct FeedTimings {
  std::chrono::milliseconds reconnect_pause{5000};  ///< before every new attempt
  std::chrono::milliseconds open_timeout{10000};    ///< resolve, TCP, TLS and upgrade together
  std::chrono::milliseconds stale_after{10000};     ///< a subscribed session without a message is stale
  std::chrono::milliseconds idle_timeout{20000};    ///< no frame at all (pongs included): the session is closed
};

/// Where the relay and the LULD feed differ in handling the same event.
struct FeedPolicy {
  std::string_view log_prefix;  ///< "L2 WS" or "LULD WS"
  std::string_view peer;        ///< who closed: "closed by relay"
  /// After a failed subscribe send the loop pauses like after any failure; true keeps the connection open
  /// through the pause (relay), false drops it first (LULD).
  bool keep_connection_through_subscribe_pause;
  /// Whether a failed attempt is also followed by "… disconnected, reconnecting in <pause>..." (relay).
  bool announce_retry_after_failed_open;
  /// Whether the feed reports its link going up and down (LULD's "luld-connection-status").
  bool reports_link;
};

inline constexpr FeedPolicy relay_feed_policy{"L2 WS", "relay", true, true, false};
inline constexpr FeedPolicy luld_feed_policy{"LULD WS", "LULD feed", false, false, true};

/// Why opening a connection failed.
struct OpenFailure {
  std::string message;             ///< the full text, for the log line
  std::string reason;              ///< short words for the page ("connection refused")
  std::optional<int> http_status;  ///< the status when the upgrade was answered with one
};

/// How a subscribed session ended.
enum class SessionEnd {
  closed,      ///< Close frame or end of stream
  read_error,  ///< reading failed
  no_data,     ///< no frame for the idle limit; the client closed it
};

/// What the loop does next.
enum class FeedAction {
  open,       ///< open a connection
  subscribe,  ///< send the subscribe message on the open connection
  read,       ///< read the subscribed session until it ends
  pause,      ///< wait the reconnect pause
  idle,       ///< make no attempt until the feed is replaced (the URL cannot be used)
  end,        ///< end the task
};

/// One log line to write.
struct FeedLogLine {
  spdlog::level::level_enum level;
  std::string text;

  bool operator==(const FeedLogLine&) const = default;
};

/// The outcome of one event: what to do, what to log, what to report.
struct FeedStep {
  FeedAction action = FeedAction::open;
  bool drop_connection = false;      ///< close the current connection before acting
  std::optional<FeedHealth> health;  ///< the new health, when it changed
  std::optional<bool> link;          ///< link up or down to report (feeds that report it)
  std::vector<FeedLogLine> logs;     ///< to write first, in order
};

/// The reconnect loop's state machine for one feed of one connection. One task at a time.
class FeedFsm {
 public:
  using Clock = std::chrono::steady_clock;

  /// `masked_url` is the URL as log lines show it (key masked).
  FeedFsm(FeedPolicy policy, std::string masked_url, std::string symbol, FeedTimings timings);

  /// The first step: open, or idle with `invalid_url` when `url_check` (see `check_ws_url`) says the URL
  /// cannot be used.
  FeedStep start(const Result<>& url_check);
  /// The connection is open: subscribe.
  FeedStep opened();
  /// Opening failed: log, report `reconnecting` (or `refused` for 401/403) and pause.
  FeedStep open_failed(const OpenFailure& failure);
  /// The subscribe message went out at `now`: read.
  FeedStep subscribed(Clock::time_point now);
  /// The subscribe message could not be sent.
  FeedStep subscribe_failed(const std::string& error);
  /// The subscribed session ended.
  FeedStep session_ended(SessionEnd how, const std::string& error);
  /// The reconnect pause is over: open again.
  FeedStep pause_elapsed();

  /// A message arrived at `now`; returns the new health when it changed (to `live`).
  std::optional<FeedHealth> message(Clock::time_point now);
  /// Looks for silence at `now`; returns the new health when the session turned `stale`.
  std::optional<FeedHealth> silence_check(Clock::time_point now);
  /// When `silence_check` is next worth calling.
  [[nodiscard]] Clock::time_point next_silence_check(Clock::time_point now) const;

  [[nodiscard]] const FeedHealth& health() const { return health_; }
  [[nodiscard]] const std::string& symbol() const { return symbol_; }
  [[nodiscard]] const FeedTimings& timings() const { return timings_; }

 private:
  // `next` (keeping the last message's time) when it differs from the current health, or `again`.
  std::optional<FeedHealth> change(FeedHealth next, bool again = false);
  FeedStep retry_after_pause(FeedStep step, FeedHealth next);
  FeedHealth reconnecting(std::string reason) const;
  std::string retry_line() const;

  FeedPolicy policy_;
  std::string masked_url_;  // escaped for log lines
  std::string symbol_;
  FeedTimings timings_;
  FeedHealth health_{FeedState::connecting, {}, {}, {}, {}};
  bool subscribed_ = false;            // a session is being read
  Clock::time_point subscribed_at_{};  // when it was subscribed
};

}  // namespace quillmark
