/*
 * Records what the code under test logs and sends to its window, so tests can check it afterwards
 * or wait for it. A global environment installs a capturing default logger and a scratch HOME
 * before the tests run. Log records pass from that logger into one shared sink, from which the log
 * helpers take copies and filter them. Events and window calls are kept in the handle under a
 * single mutex. Waiting for an event sleeps until an emit wakes it, while waiting for a log line
 * polls.
 */
#include "tests/app/support.hpp"

#include <cstdlib>
#include <filesystem>
#include <thread>

#include <gtest/gtest.h>
#include <spdlog/sinks/base_sink.h>
#include <spdlog/spdlog.h>

namespace quillmark::test {
namespace {

class CaptureSink final : public spdlog::sinks::base_sink<std::mutex> {
 public:
  // Returns a copy, so callers can go through it while other threads keep logging.
  std::vector<LogRecord> snapshot() {
    std::lock_guard lock(mutex_);
    return records_;
  }
  void reset() {
    std::lock_guard lock(mutex_);
    records_.clear();
  }

 protected:
  // The base class calls this with mutex_ already held, so locking it here would deadlock. Name
  // and payload are views valid only during the call, hence the string copies.
  void sink_it_(const spdlog::details::log_msg& msg) override {
    records_.push_back({std::string(msg.logger_name.data(), msg.logger_name.size()), msg.level,
                        std::string(msg.payload.data(), msg.payload.size())});
  }
  void flush_() override {}

 private:
  std::vector<LogRecord> records_;
};

// Created on first use, so the logger and the capture helpers share one sink whatever the order of
// static initialisation.
std::shared_ptr<CaptureSink> sink() {
  static auto instance = std::make_shared<CaptureSink>();
  return instance;
}

// Installed before any test: every module logger is cloned from this default logger, and HOME points at a
// scratch folder so saved settings never touch the user's.
class Environment final : public ::testing::Environment {
 public:
  void SetUp() override {
    auto logger = std::make_shared<spdlog::logger>("quillmark_gui", sink());
    // At spdlog's default level, info, debug messages would be dropped before reaching the sink.
    logger->set_level(spdlog::level::debug);
    spdlog::set_default_logger(logger);
    spdlog::set_level(spdlog::level::debug);

    // The process id keeps test programs running at the same time out of each other's folder.
    const auto home = std::filesystem::temp_directory_path() / ("quillmark-app-tests-" + std::to_string(::getpid()));
    std::filesystem::create_directories(home);
    ::setenv("HOME", home.c_str(), 1);
  }
};

// The initialiser registers the environment before main starts; GoogleTest takes ownership and
// deletes it.
const auto* const environment = ::testing::AddGlobalTestEnvironment(new Environment);

}  // namespace

void RecordingHandle::emit(std::string_view name, std::string payload_json) {
  {
    // Invalid JSON throws here, before anything is stored or any waiter woken.
    std::lock_guard lock(mutex_);
    events_.push_back({std::string(name), nlohmann::ordered_json::parse(payload_json), payload_json});
  }
  // Notifying after the lock is released lets a woken waiter take the mutex at once.
  changed_.notify_all();
}

void RecordingHandle::set_title(std::string title) {
  std::lock_guard lock(mutex_);
  titles_.push_back(std::move(title));
}

std::string RecordingHandle::set_always_on_top(bool enabled) {
  std::lock_guard lock(mutex_);
  on_top_.push_back(enabled);
  return window_error_;
}

std::string RecordingHandle::close_window() {
  std::lock_guard lock(mutex_);
  ++closes_;
  return window_error_;
}

std::vector<Event> RecordingHandle::events(std::string_view name) const {
  std::lock_guard lock(mutex_);
  // An empty name selects all events.
  if (name.empty()) return events_;
  std::vector<Event> named;
  for (const auto& event : events_) {
    if (event.name == name) named.push_back(event);
  }
  return named;
}

// The predicate runs with the mutex held, so it must use the vector it is given and not call back
// into the handle. It is checked before sleeping, so earlier events count.
bool RecordingHandle::wait_until(const std::function<bool(const std::vector<Event>&)>& pred,
                                 std::chrono::milliseconds timeout) const {
  std::unique_lock lock(mutex_);
  return changed_.wait_for(lock, timeout, [&] { return pred(events_); });
}

bool RecordingHandle::wait_for(std::string_view name, std::size_t count, std::chrono::milliseconds timeout) const {
  return wait_until(
      [&](const std::vector<Event>& all) {
        std::size_t seen = 0;
        for (const auto& event : all) seen += event.name == name ? 1 : 0;
        return seen >= count;
      },
      timeout);
}

std::vector<std::string> RecordingHandle::titles() const {
  std::lock_guard lock(mutex_);
  return titles_;
}

std::vector<bool> RecordingHandle::always_on_top_calls() const {
  std::lock_guard lock(mutex_);
  return on_top_;
}

int RecordingHandle::close_calls() const {
  std::lock_guard lock(mutex_);
  return closes_;
}

// The calls are still recorded; only their returned text changes, until it is set again.
void RecordingHandle::fail_window_operations(std::string error) {
  std::lock_guard lock(mutex_);
  window_error_ = std::move(error);
}

void LogCapture::clear() { sink()->reset(); }

std::vector<LogRecord> LogCapture::records() { return sink()->snapshot(); }

std::vector<LogRecord> LogCapture::matching(std::string_view prefix) {
  std::vector<LogRecord> found;
  for (auto& record : records()) {
    // Moving is fine because records() returned a copy.
    if (std::string_view(record.message).starts_with(prefix)) found.push_back(std::move(record));
  }
  return found;
}

bool LogCapture::wait_for(std::string_view prefix, std::size_t count, std::chrono::milliseconds timeout) {
  return eventually([&] { return matching(prefix).size() >= count; }, timeout);
}

// The predicate is tried before the deadline is checked, so even a zero timeout gives it one
// chance.
bool eventually(const std::function<bool()>& pred, std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (!pred()) {
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(2ms);
  }
  return true;
}

}  // namespace quillmark::test
