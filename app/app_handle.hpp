#pragma once
// How the application layer reaches the shell. The GTK shell implements it; tests use a recording fake.

#include <cstdint>
#include <string>
#include <string_view>

#include "src/result.hpp"

namespace quillmark::app {

/// One alert firing as the desktop shows it.
struct AlertNotice {
  std::uint64_t id = 0;  ///< the alert's id: a notification replaces the earlier one of the same alert
  std::string symbol;
  std::string title;  ///< "<SYMBOL> alert"
  std::string body;   ///< what happened, with the price and time
  bool sound = true;  ///< false while alerts are muted

  bool operator==(const AlertNotice&) const = default;
};

/// The shell's services as the back end sees them. Every member may be called from any thread; window
/// operations are handed to the main thread and never wait for it.
class AppHandle {
 public:
  virtual ~AppHandle() = default;

  /// Broadcasts event `name` with `payload_json` (already serialised) to every listener of the page.
  /// Delivery failures are ignored.
  virtual void emit(std::string_view name, std::string payload_json) = 0;

  /// Ends one publishing beat: the events emitted so far go to the page together, so that it draws them in one
  /// frame; while beats come, events emitted between them wait for the next one. The depth task calls it once a
  /// beat, after the beat's own events.
  virtual void end_beat() {}

  /// Sets the title of the window "main" if it exists.
  virtual void set_title(std::string title) = 0;

  /// Keeps the window above others (or stops); fails when there is no window to keep.
  virtual Result<> set_always_on_top(bool enabled) = 0;

  /// Closes the window, which ends the program; fails when there is no window to close.
  virtual Result<> close_window() = 0;

  /// Shows `notice` on the desktop: a notification that replaces the same alert's earlier one, and a sound unless
  /// muted or one is already playing. Never waits; a desktop without these services gets neither.
  virtual void notify_alert(AlertNotice notice) = 0;
};

}  // namespace quillmark::app
