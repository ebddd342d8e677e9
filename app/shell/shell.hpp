#pragma once
// The application shell: one GTK window hosting the page in a WebKit view, the bridge between the page's
// script and the back end, and the main loop. This header stays free of GTK so that main.cpp does too.

#include <functional>
#include <memory>
#include <string>

#include <nlohmann/json.hpp>
#include <quillmark/version.hpp>

#include "app/app_handle.hpp"
#include "app/commands/command_outcome.hpp"

namespace quillmark::app::shell {

/// The shell's product name, as the start-up line shows it.
inline constexpr const char* product_name = build_info::window_title;

/// The chart panel's width in the page's pixels: the window grows by it (times the zoom) while the chart is shown.
inline constexpr int chart_panel_width = 480;

/// One order-flow cell's width in the page's pixels (the page's FLOW_CELL_PX): beside the chart the book side
/// widens by its cells, so a window opened with the chart grows by them too and the chart keeps its width.
inline constexpr int flow_cell_width = 52;

/// How the window "main" looks when it first appears.
struct WindowConfig {
  std::string label = "main";
  std::string title = build_info::window_title;
  int width = 760;      ///< initial inner width in logical pixels
  int height = 450;     ///< initial inner height
  int min_width = 500;  ///< the user cannot resize below this
  int min_height = 300;
  bool resizable = true;
  bool decorations = true;
  bool always_on_top = false;
  bool chart_shown = false;            ///< `width` already includes the chart panel
  std::string page = "index.html";     ///< the embedded page the window opens
  std::string background = "#0e0e0e";  ///< what the view shows until the page paints (the page's own background)
};

/// Everything the shell needs to know before it runs.
struct ShellConfig {
  std::string app_id = build_info::app_id;  ///< reverse-domain identifier (program class)
  std::string product_name = shell::product_name;
  std::string version = build_info::version;
  WindowConfig window;
  std::string content_security_policy = "default-src 'self'; style-src 'self' 'unsafe-inline';";
  bool automation = false;  ///< let WebKitWebDriver drive the view (test builds only)
};

/// Called once on the main thread after the window exists and before the page can send a command;
/// throws to abort start-up.
using SetupHook = std::function<void(std::shared_ptr<AppHandle> handle)>;

/// Routes GLib, GTK and WebKit log messages into the process's logger. Main thread, right after logging is
/// installed and before GTK starts.
void route_glib_logging();

/// Opens the display, creates the window, calls `setup`, then runs the main loop until the window closes.
/// Returns the process exit status: 0 after the window closed, 101 after a fatal start-up failure (logged).
/// Main thread only.
int run(const ShellConfig& config, SetupHook setup, CommandHandler on_command);

}  // namespace quillmark::app::shell
