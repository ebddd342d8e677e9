#pragma once
// The application handle the back end holds: events through the bridge, window operations on the main thread.

#include <gtk/gtk.h>

#include <atomic>
#include <memory>

#include "app/app_handle.hpp"
#include "app/shell/alert_delivery.hpp"
#include "app/shell/bridge.hpp"

namespace quillmark::app::shell {

/// The window "main" as other threads may see it.
struct WindowSlot {
  GtkWindow* window = nullptr;     ///< main thread only; nullptr once destroyed
  std::atomic<bool> open = false;  ///< any thread
};

/// The shell's AppHandle. Every member may be called from any thread and never waits for the main thread.
class ShellHandle final : public AppHandle {
 public:
  /// A handle that emits through `bridge` and operates on the window in `slot`. Main thread.
  ShellHandle(std::shared_ptr<Bridge> bridge, std::shared_ptr<WindowSlot> slot);

  void emit(std::string_view name, std::string payload_json) override;
  void end_beat() override;
  void set_title(std::string title) override;
  Result<> set_always_on_top(bool enabled) override;
  Result<> close_window() override;
  void notify_alert(AlertNotice notice) override;

 private:
  std::shared_ptr<Bridge> bridge_;
  std::shared_ptr<WindowSlot> slot_;
  AlertDelivery alerts_;
};

}  // namespace quillmark::app::shell
