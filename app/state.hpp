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

#include "app/settings.hpp"
#include "src/book.hpp"
#include "src/ibkr.hpp"
#include "src/metrics.hpp"
#include "src/runtime/async_mutex.hpp"
#include "src/runtime/guarded.hpp"
#include "src/runtime/task.hpp"
#include "src/runtime/watch.hpp"

namespace quillmark {

/// The company description as JSON: {"long_name":…,"industry":…,"category":…}, keys in that order.
void to_json(nlohmann::ordered_json& out, const CompanyInfo& info);

}  // namespace quillmark

namespace quillmark::app {

/// The company description kept in the state and sent with "company-info".
using CompanyInfoPayload = quillmark::CompanyInfo;

/// The pauses and beats of the background tasks; tests shorten them.
struct Timings {
  std::chrono::milliseconds reconnect_pause{5000};  ///< before every new relay or LULD connection attempt
  std::chrono::milliseconds beat{100};              ///< the depth publisher's publishing beat
};

/// The shared state. Every field but `depth_changed` has its own lock; take one, copy or store, release,
/// then take the next. Only `connect_lock` and `luld_task` may be held across a co_await. Any thread.
struct AppState {
  using TaskSlot = std::optional<runtime::TaskHandle>;
  using SignalSlot = std::optional<runtime::WatchSender>;

  runtime::Guarded<MetricsTracker> metrics;
  runtime::Guarded<std::optional<std::string>> symbol;
  runtime::Guarded<bool> connected{false};
  runtime::Guarded<std::optional<CompanyInfoPayload>> company_info;
  runtime::Guarded<std::int32_t> ibkr_rows;
  runtime::Guarded<std::uint64_t> depth;  ///< book levels per side shown on the page
  runtime::Guarded<SignalSlot> shutdown_tx;
  runtime::Guarded<TaskSlot> depth_task;
  runtime::Guarded<TaskSlot> trade_task;
  runtime::Guarded<TaskSlot> volume_task;
  runtime::Guarded<TaskSlot> info_task;
  runtime::Guarded<TaskSlot> relay_task;  ///< the connection's relay client, stopped with the connection
  runtime::Guarded<double> total_volume{0.0};
  runtime::Guarded<double> vwap{0.0};
  runtime::Guarded<bool> stats_visible{true};
  runtime::Guarded<bool> always_on_top{false};
  runtime::Guarded<bool> luld_enabled;
  runtime::Guarded<SignalSlot> luld_shutdown_tx;
  runtime::AsyncGuarded<TaskSlot> luld_task;  ///< held while `stop_luld_task` waits for the task
  runtime::Guarded<AppSettings> settings;
  runtime::Guarded<L2Book> book{std::string{}};
  runtime::AsyncMutex connect_lock;  ///< held for a whole connect; disconnect and LULD switching take it too
  runtime::AsyncMutex settings_file_lock;  ///< serialises writes of the settings file
  std::atomic<bool> depth_changed{false};

  Timings timings;  ///< fixed at creation
};

/// The state at start-up: empty book and symbol, a fresh tracker, the given settings and options, statistics
/// shown, every other flag off. `depth` is stored as given (no lower bound here).
std::shared_ptr<AppState> make_app_state(AppSettings settings, std::uint64_t depth, std::int32_t ibkr_rows,
                                         bool luld_enabled, Timings timings = {});

}  // namespace quillmark::app
