#pragma once
// What the tests of core and of app code share: captured log records, the program's scratch folder, a way
// to run a coroutine on the runtime from the test thread, and how long to wait for the program's threads.

#include <chrono>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/use_future.hpp>
#include <spdlog/common.h>

#include "src/runtime/runtime.hpp"

namespace quillmark::test {

using namespace std::chrono_literals;

/// How long a test waits for something the program does on its own threads before giving up.
inline constexpr std::chrono::milliseconds wait_limit{5000};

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
  static bool wait_for(std::string_view prefix, std::size_t count, std::chrono::milliseconds timeout = wait_limit);
};

/// This program's scratch folder in the temporary directory, where HOME points: saved settings never touch
/// the user's. Made before the first test; it and everything in it are removed after the last.
const std::filesystem::path& scratch_dir();

/// Runs `task` on `runtime` and returns its result, from the test thread.
template <class T>
T run(runtime::Runtime& runtime, boost::asio::awaitable<T> task) {
  return boost::asio::co_spawn(runtime.executor(), std::move(task), boost::asio::use_future).get();
}

/// Polls `pred` until it holds; false on timeout (for state that has no notification).
bool eventually(const std::function<bool()>& pred, std::chrono::milliseconds timeout = wait_limit);

}  // namespace quillmark::test
