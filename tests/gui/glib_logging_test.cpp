// GLib, GTK and WebKit messages reach the program's log output in its line layout, at its threshold.

#include <glib.h>
#include <gtest/gtest.h>

#include <regex>

#include "app/logging.hpp"
#include "app/shell/shell.hpp"

namespace quillmark::app {
namespace {

// Sends messages through g_log once GLib's logging is routed to the program's own, captures
// standard output and matches the whole of it against the expected lines.
TEST(GlibLogging, MessagesTakeTheLineLayoutWithTheirDomain) {
  ASSERT_TRUE(install_logging().has_value());
  shell::route_glib_logging();

  testing::internal::CaptureStdout();
  g_log("Gtk", G_LOG_LEVEL_WARNING, "theme %s not found", "Nope");
  g_log("WebKit", G_LOG_LEVEL_MESSAGE, "a message");
  g_log("Gtk", G_LOG_LEVEL_CRITICAL, "assertion failed");
  g_log("Gtk", G_LOG_LEVEL_DEBUG, "hidden debug");
  g_log("Gtk", G_LOG_LEVEL_INFO, "hidden info");
  g_log(nullptr, G_LOG_LEVEL_WARNING, "no domain");
  const std::string out = testing::internal::GetCapturedStdout();

  const std::string stamp = R"((\x1b\[2m)?\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{6}Z(\x1b\[0m)? )";
  // Colour codes are taken out so that the layout compares alike with or without them; the time
  // stamp is checked on the raw text.
  const auto plain = std::regex_replace(out, std::regex("\x1b\\[[0-9;]*m"), "");
  // regex_match must cover the whole text, so either hidden message getting through would fail it,
  // as would a change of order.
  const std::regex expected(R"(\S+Z  WARN Gtk: theme Nope not found\n)"
                            R"(\S+Z  INFO WebKit: a message\n)"
                            R"(\S+Z ERROR Gtk: assertion failed\n)"
                            R"(\S+Z  WARN glib: no domain\n)");
  EXPECT_TRUE(std::regex_match(plain, expected)) << out;
  EXPECT_TRUE(std::regex_search(out, std::regex("^" + stamp))) << out;
}

}  // namespace
}  // namespace quillmark::app
