// The log line layout: UTC timestamp with microseconds, level right-aligned in five, module path, message.

#include <gtest/gtest.h>

#include <chrono>

#include <spdlog/details/log_msg.h>

#include "app/logging.hpp"

namespace quillmark::app {
namespace {

std::string format(bool colour, spdlog::level::level_enum level, std::string_view module, std::string_view text,
                   spdlog::log_clock::time_point time) {
  spdlog::details::log_msg msg(time, spdlog::source_loc{}, spdlog::string_view_t(module.data(), module.size()), level,
                               spdlog::string_view_t(text.data(), text.size()));
  spdlog::memory_buf_t out;
  make_line_formatter(colour)->format(msg, out);
  return std::string(out.data(), out.size());
}

TEST(LogLine, LaysOutEveryLevel) {
  // 2024-05-01T13:45:07.123456Z, and 7 µs past a second to show the zero padding.
  const auto time = spdlog::log_clock::time_point(std::chrono::seconds(1714571107)) + std::chrono::microseconds(123456);
  const auto padded = spdlog::log_clock::time_point(std::chrono::seconds(946684800)) + std::chrono::microseconds(7);
  struct Case {
    spdlog::level::level_enum level;
    spdlog::log_clock::time_point time;
    const char* module;
    const char* line;
  };
  const Case cases[] = {
      {spdlog::level::info, time, "quillmark_gui", "2024-05-01T13:45:07.123456Z  INFO quillmark_gui: hello\n"},
      {spdlog::level::warn, time, "quillmark::ws_client",
       "2024-05-01T13:45:07.123456Z  WARN quillmark::ws_client: hello\n"},
      {spdlog::level::err, time, "quillmark_gui", "2024-05-01T13:45:07.123456Z ERROR quillmark_gui: hello\n"},
      {spdlog::level::critical, time, "quillmark_gui", "2024-05-01T13:45:07.123456Z ERROR quillmark_gui: hello\n"},
      {spdlog::level::debug, time, "quillmark_gui", "2024-05-01T13:45:07.123456Z DEBUG quillmark_gui: hello\n"},
      {spdlog::level::trace, padded, "Gtk", "2000-01-01T00:00:00.000007Z TRACE Gtk: hello\n"},
  };
  for (const auto& c : cases) EXPECT_EQ(format(false, c.level, c.module, "hello", c.time), c.line);

  EXPECT_EQ(format(true, spdlog::level::warn, "quillmark_gui", "hello", time),
            "\x1b[2m2024-05-01T13:45:07.123456Z\x1b[0m \x1b[33m WARN\x1b[0m \x1b[2mquillmark_gui:\x1b[0m hello\n");
}

TEST(LogLine, ColourUnlessNoColorIsNonEmpty) {
  EXPECT_TRUE(colour_wanted(nullptr));
  EXPECT_TRUE(colour_wanted(""));
  EXPECT_FALSE(colour_wanted("1"));
  EXPECT_FALSE(colour_wanted("0"));
}

}  // namespace
}  // namespace quillmark::app
