#pragma once
// The shared application state: one instance, created by the shell's set-up hook and reached by every
// command body and background task through a shared handle.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "app/alerts/alert_log.hpp"
#include "app/chart/chart_history.hpp"
#include "app/chart/reply_budget.hpp"
#include "app/orderflow/attribution.hpp"
#include "app/orderflow/volume_delta.hpp"
#include "app/session_clock.hpp"
#include "app/settings/settings.hpp"
#include "src/book.hpp"
#include "src/feed_fsm.hpp"
#include "src/feed_health.hpp"
#include "src/ibkr.hpp"
#include "src/metrics.hpp"
#include "src/refused_records.hpp"
#include "src/runtime/async_mutex.hpp"
#include "src/runtime/guarded.hpp"

namespace quillmark {

/// The company description as JSON: {"long_name":…,"industry":…,"category":…}, keys in that order.
void to_json(nlohmann::ordered_json& out, const CompanyInfo& info);

}  // namespace quillmark

namespace quillmark::app {

/// The company description kept in the state and sent with "company-info".
using CompanyInfoPayload = quillmark::CompanyInfo;

class ApiKeyKeeper;
class Connection;
namespace replay {
class ReplaySession;
}  // namespace replay

/// The fewest book levels a side that connect and set_depth leave in `AppState::depth`.
inline constexpr std::uint64_t min_depth = 10;

/// The pauses, beats and limits of the background tasks; tests shorten them. The feed limits default to
/// FeedTimings' own.
struct Timings {
  std::chrono::milliseconds reconnect_pause{FeedTimings{}.reconnect_pause};  ///< before every new feed attempt
  std::chrono::milliseconds beat{100};                                       ///< the depth publisher's beat
  std::chrono::milliseconds open_timeout{FeedTimings{}.open_timeout};        ///< opening a feed gives up after this
  std::chrono::milliseconds stale_after{FeedTimings{}.stale_after};    ///< a feed without a message this long is stale
  std::chrono::milliseconds idle_timeout{FeedTimings{}.idle_timeout};  ///< a link without any frame this long closes

  /// The limits of one feed's reconnect loop.
  [[nodiscard]] FeedTimings feed() const { return {reconnect_pause, open_timeout, stale_after, idle_timeout}; }
};

/// The shared state. Every field but the atomics has its own lock; take one, copy or store, release,
/// then take the next. Only the async mutexes may be held across a co_await. Any thread.
struct AppState {
  runtime::Guarded<MetricsTracker> metrics;
  runtime::Guarded<std::optional<std::string>> symbol;
  runtime::Guarded<bool> connected{false};
  runtime::Guarded<std::optional<CompanyInfoPayload>> company_info;
  runtime::Guarded<std::int32_t> ibkr_rows;
  runtime::Guarded<std::uint64_t> depth;  ///< book levels per side shown on the page
  /// What the running connection runs (relay client, forwarding tasks, LULD); empty while disconnected.
  runtime::Guarded<std::shared_ptr<Connection>> connection;
  runtime::Guarded<double> total_volume{0.0};
  runtime::Guarded<double> vwap{0.0};
  runtime::Guarded<bool> stats_visible{true};
  runtime::Guarded<bool> always_on_top{false};
  runtime::Guarded<bool> luld_enabled;
  runtime::Guarded<FeedHealth> relay_health;  ///< as last reported to the page
  runtime::Guarded<FeedHealth> luld_health;   ///< as last reported to the page
  /// The last "luld-update" payload of the running LULD task; null when there is none.
  runtime::Guarded<nlohmann::ordered_json> luld_band;
  /// What the running connection's feeds refused; replaced by each connect.
  runtime::Guarded<std::shared_ptr<RefusedRecords>> refused{std::make_shared<RefusedRecords>()};
  runtime::Guarded<AppSettings> settings;
  /// The settings file found unusable at start-up or moved aside by a save; none while all is well.
  runtime::Guarded<std::optional<SettingsFileProblem>> settings_file;
  /// The keyring holds the API key locked and the settings file has none: the window says so until a save.
  runtime::Guarded<bool> keyring_locked{false};
  runtime::Guarded<L2Book> book{std::string{}};
  /// The running connection's chart: one column per publish beat; replaced by each connect.
  runtime::Guarded<ChartHistory> chart;
  /// The chart history's replies on their way to the page.
  std::shared_ptr<ReplyBudget> chart_replies = std::make_shared<ReplyBudget>();
  /// The running connection's order flow at each price (fed by the depth and trades tasks); replaced by each connect.
  runtime::Guarded<orderflow::Attribution> attribution;
  /// The running connection's cumulative volume delta; replaced by each connect.
  runtime::Guarded<orderflow::VolumeDelta> volume_delta;
  /// Prints since the last chart column, for the next one.
  runtime::Guarded<std::vector<ChartPrint>> chart_prints;
  /// The running connection's journal as last told to the page ("journal-status"); null before the first connect.
  runtime::Guarded<nlohmann::ordered_json> journal_status;
  /// The last alert notifications of any symbol, oldest first.
  runtime::Guarded<AlertLog> alert_log;
  /// Held for a whole connect; disconnect, LULD switching and applying new settings take it too.
  runtime::AsyncMutex connect_lock;
  runtime::AsyncMutex settings_file_lock;  ///< serialises writes of the settings file
  /// Where the settings dialog's API key is saved (the keyring or the file); none: the file. Set before the first
  /// command.
  std::shared_ptr<ApiKeyKeeper> key_keeper;
  std::atomic<bool> depth_changed{false};
  /// The program plays a journal instead of a live feed: nothing is journaled, no desktop alert fires.
  std::atomic<bool> replaying{false};
  /// The time the back end's rules read: the wall clocks, or the replay's recorded moment while replaying.
  SessionClock clock;
  /// The replay being played; none while live.
  runtime::Guarded<std::shared_ptr<replay::ReplaySession>> replay;
  /// Rises after each change of the live alerts (`settings.alerts`), so the running connection's rules take them
  /// up at their next step.
  std::atomic<std::uint64_t> alerts_version{0};

  Timings timings;  ///< fixed at creation
};

/// The state at start-up: empty book and symbol, a fresh tracker, the given settings and options, statistics
/// shown, every other flag off. `depth` is stored as given (no lower bound here).
std::shared_ptr<AppState> make_app_state(AppSettings settings, std::uint64_t depth, std::int32_t ibkr_rows,
                                         bool luld_enabled, Timings timings = {});

}  // namespace quillmark::app
