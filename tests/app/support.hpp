#pragma once
// Shared test fixtures for the back end: a recording AppHandle, captured log records, and a way to run a
// coroutine on the runtime from the test thread.

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/use_future.hpp>
#include <nlohmann/json.hpp>
#include <spdlog/common.h>

#include "app/app_handle.hpp"
#include "src/runtime/runtime.hpp"

namespace quillmark::test {

using namespace std::chrono_literals;

/// One emitted event, its payload parsed back.
struct Event {
  std::string name;
  nlohmann::ordered_json payload;
  std::string raw;  ///< the payload exactly as emitted
};

/// The shell as tests see it: records every event and window call.
class RecordingHandle final : public app::AppHandle {
 public:
  void emit(std::string_view name, std::string payload_json) override;
  void set_title(std::string title) override;
  std::string set_always_on_top(bool enabled) override;
  std::string close_window() override;

  /// All events so far, or those named `name`.
  std::vector<Event> events(std::string_view name = {}) const;
  /// Waits until `pred(events())` holds; false on timeout.
  bool wait_until(const std::function<bool(const std::vector<Event>&)>& pred,
                  std::chrono::milliseconds timeout = 5s) const;
  /// Waits until at least `count` events named `name` have arrived.
  bool wait_for(std::string_view name, std::size_t count, std::chrono::milliseconds timeout = 5s) const;
  std::vector<std::string> titles() const;
  std::vector<bool> always_on_top_calls() const;
  int close_calls() const;
  /// Makes window operations fail with `error` (empty: succeed).
  void fail_window_operations(std::string error);

 private:
  mutable std::mutex mutex_;
  mutable std::condition_variable changed_;
  std::vector<Event> events_;
  std::vector<std::string> titles_;
  std::vector<bool> on_top_;
  int closes_ = 0;
  std::string window_error_;
};

/// One captured log record.
struct LogRecord {
  std::string module;
  spdlog::level::level_enum level;
  std::string message;
};

/// Log records of every logger, captured from the start of the test program (DEBUG included).
class LogCapture {
 public:
  /// Forgets what was captured so far.
  static void clear();
  static std::vector<LogRecord> records();
  /// Records whose message starts with `prefix`.
  static std::vector<LogRecord> matching(std::string_view prefix);
  static bool wait_for(std::string_view prefix, std::size_t count, std::chrono::milliseconds timeout = 5s);
};

/// Runs `task` on `runtime` and returns its result, from the test thread.
template <class T>
T run(runtime::Runtime& runtime, boost::asio::awaitable<T> task) {
  return boost::asio::co_spawn(runtime.executor(), std::move(task), boost::asio::use_future).get();
}

/// Polls `pred` until it holds; false on timeout (for state that has no notification).
bool eventually(const std::function<bool()>& pred, std::chrono::milliseconds timeout = 5s);

}  // namespace quillmark::test
