#pragma once
// The application as the shell drives it: state, commands and tasks on a real runtime, a recording shell,
// and loopback servers standing in for the relay and the LULD feed.

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "app/alerts/alert_commands.hpp"
#include "app/chart/chart_commands.hpp"
#include "app/commands/state_commands.hpp"
#include "app/commands/view_commands.hpp"
#include "app/connection/connect.hpp"
#include "app/settings/settings_commands.hpp"
#include "app/state.hpp"
#include "src/runtime/runtime.hpp"
#include "tests/app/support/recording_handle.hpp"
#include "tests/support/support.hpp"
#include "tests/support/ws_server.hpp"

namespace quillmark::test {

/// Short pauses and beats so reconnects and publishes happen within a test.
inline constexpr app::Timings fast_timings{std::chrono::milliseconds(40), std::chrono::milliseconds(20)};

class AppTest : public ::testing::Test {
 protected:
  void SetUp() override {
    LogCapture::clear();
    // A journal folder of the test's own: no connection restores what another test's journaled.
    static int tests = 0;
    journal_home = scratch_dir() / ("data-" + std::to_string(++tests));
    std::filesystem::create_directories(journal_home);
    ::setenv("XDG_DATA_HOME", journal_home.c_str(), 1);
    state = app::make_app_state(app::AppSettings{relay.url(), std::nullopt, luld.url("/api/ws/luld")}, 15, 10, false,
                                fast_timings);
    ctx = app::AppContext{handle, state};
  }

  // Ends every connection task, so nothing outlives the servers.
  void TearDown() override {
    (void)call(app::disconnect_command(ctx));
    std::error_code ignored;
    std::filesystem::remove_all(journal_home, ignored);
  }

  /// Runs a command body to its end.
  app::CommandOutcome call(boost::asio::awaitable<app::CommandOutcome> command) { return run(rt, std::move(command)); }

  /// The result of get_state.
  nlohmann::ordered_json get_state() { return call(app::get_state_command(ctx))->json; }

  WsServer relay;
  WsServer luld;
  runtime::Runtime rt;
  std::shared_ptr<RecordingHandle> handle = std::make_shared<RecordingHandle>();
  std::shared_ptr<app::AppState> state;
  app::AppContext ctx;
  std::filesystem::path journal_home;  ///< XDG_DATA_HOME while the test runs
};

/// A relay "depth" message.
inline std::string depth_frame(int position, double price, std::int64_t size, const char* side = "bid",
                               int operation = 0, const char* exchange = "ARCA") {
  return fmt::format(
      R"({{"type":"depth","position":{},"operation":{},"side":"{}","price":{},"size":{},"exchange":"{}"}})", position,
      operation, side, price, size, exchange);
}

}  // namespace quillmark::test
