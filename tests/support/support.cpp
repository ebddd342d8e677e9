/*
 * Captures the log records of the test program in memory and points its home folder at a scratch
 * directory for the length of the run. A global test environment installs the capturing sink as
 * the default logger before the first test, and LogCapture then reads copies of what the sink
 * gathered. Records accumulate across tests until clear() is called, so a test that counts
 * messages has to clear first. Waiting is done by polling.
 */
#include "tests/support/support.hpp"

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
  std::vector<LogRecord> snapshot() {
    std::lock_guard lock(mutex_);
    return records_;
  }
  void reset() {
    std::lock_guard lock(mutex_);
    records_.clear();
  }

 protected:
  void sink_it_(const spdlog::details::log_msg& msg) override {
    // The message holds only views of its name and text, so both are copied. The base sink already
    // holds mutex_ during this call; locking it here would deadlock.
    records_.push_back({std::string(msg.logger_name.data(), msg.logger_name.size()), msg.level,
                        std::string(msg.payload.data(), msg.payload.size())});
  }
  void flush_() override {}

 private:
  std::vector<LogRecord> records_;
};

std::shared_ptr<CaptureSink> sink() {
  static auto instance = std::make_shared<CaptureSink>();
  return instance;
}

// Installed before any test: every module logger is cloned from this default logger, and HOME points at the
// scratch folder (and the journal with it: XDG_DATA_HOME is unset). After the last test the folder goes.
class Environment final : public ::testing::Environment {
 public:
  void SetUp() override {
    auto logger = std::make_shared<spdlog::logger>("quillmark_gui", sink());
    logger->set_level(spdlog::level::debug);
    spdlog::set_default_logger(logger);
    spdlog::set_level(spdlog::level::debug);

    std::filesystem::create_directories(scratch_dir());
    ::setenv("HOME", scratch_dir().c_str(), 1);
    ::unsetenv("XDG_DATA_HOME");
  }

  void TearDown() override {
    std::error_code ignored;
    std::filesystem::remove_all(scratch_dir(), ignored);
  }
};

// Initialized before main(), so the environment is registered before the tests run. GoogleTest
// takes ownership and deletes it.
const auto* const environment = ::testing::AddGlobalTestEnvironment(new Environment);

}  // namespace

const std::filesystem::path& scratch_dir() {
  static const auto folder = std::filesystem::temp_directory_path() / ("quillmark-tests-" + std::to_string(::getpid()));
  return folder;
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

bool eventually(const std::function<bool()>& pred, std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (!pred()) {
    // The condition is tested before the deadline, so even a zero timeout checks it once.
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(2ms);
  }
  return true;
}

}  // namespace quillmark::test
