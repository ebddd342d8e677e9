#pragma once
// How the application layer reaches the shell. The GTK shell implements it; tests use a recording fake.

#include <string>
#include <string_view>

#include "src/result.hpp"

namespace quillmark::app {

/// The shell's services as the back end sees them. Every member may be called from any thread; window
/// operations are handed to the main thread and never wait for it.
class AppHandle {
 public:
  virtual ~AppHandle() = default;

  /// Broadcasts event `name` with `payload_json` (already serialised) to every listener of the page.
  /// Delivery failures are ignored.
  virtual void emit(std::string_view name, std::string payload_json) = 0;

  /// Sets the title of the window "main" if it exists.
  virtual void set_title(std::string title) = 0;

  /// Keeps the window above others (or stops); fails when there is no window to keep.
  virtual Result<> set_always_on_top(bool enabled) = 0;

  /// Closes the window, which ends the program; fails when there is no window to close.
  virtual Result<> close_window() = 0;
};

}  // namespace quillmark::app
