#pragma once
// The shell as the back end's tests see it: an AppHandle that records every event and window call.
// The one fake of the handle, shared by every test of app code.

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "app/app_handle.hpp"
#include "tests/support/support.hpp"

namespace quillmark::test {

/// One emitted event, its payload parsed back.
struct Event {
  std::string name;
  nlohmann::ordered_json payload;
  std::string raw;  ///< the payload exactly as emitted
};

/// Records every event and window call; any thread.
class RecordingHandle final : public app::AppHandle {
 public:
  void emit(std::string_view name, std::string payload_json) override;
  void end_beat() override;
  void set_title(std::string title) override;
  Result<> set_always_on_top(bool enabled) override;
  Result<> close_window() override;
  void notify_alert(app::AlertNotice notice) override;
  /// Every alert notice so far.
  std::vector<app::AlertNotice> notices() const;

  /// All events so far, or those named `name`.
  std::vector<Event> events(std::string_view name = {}) const;
  /// Waits until `pred(events())` holds; false on timeout.
  bool wait_until(const std::function<bool(const std::vector<Event>&)>& pred,
                  std::chrono::milliseconds timeout = wait_limit) const;
  /// Waits until at least `count` events named `name` have arrived.
  bool wait_for(std::string_view name, std::size_t count, std::chrono::milliseconds timeout = wait_limit) const;
  std::vector<std::string> titles() const;
  std::vector<bool> always_on_top_calls() const;
  int close_calls() const;
  /// Every call in order, one line each: "emit NAME", "end_beat", "set_title TITLE", "always_on_top true|false",
  /// "close_window".
  std::vector<std::string> calls() const;
  /// Makes window operations fail with `error` (empty: succeed).
  void fail_window_operations(std::string error);

 private:
  Result<> window_result() const;  // what the window operations answer; called with the lock held

  mutable std::mutex mutex_;
  mutable std::condition_variable changed_;
  std::vector<Event> events_;
  std::vector<app::AlertNotice> notices_;
  std::vector<std::string> titles_;
  std::vector<bool> on_top_;
  int closes_ = 0;
  std::vector<std::string> calls_;
  std::string window_error_;
};

}  // namespace quillmark::test
