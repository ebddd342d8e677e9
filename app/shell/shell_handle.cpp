/*
 * Splits the back end's calls three ways: events go to the bridge, alerts to their own delivery,
 * and window operations to the main thread. The window calls share the slot, whose atomic flag is
 * read on the calling thread and whose window pointer is read only inside the lambdas.
 */
#include "app/shell/shell_handle.hpp"

#include <utility>

#include <quillmark/version.hpp>

#include "app/shell/main_thread.hpp"

namespace quillmark::app::shell {
namespace {

constexpr const char* closed_error = "the window main is closed";

}  // namespace

ShellHandle::ShellHandle(std::shared_ptr<Bridge> bridge, std::shared_ptr<WindowSlot> slot)
    : bridge_(std::move(bridge)),
      slot_(std::move(slot)),
      alerts_(NotificationSource{build_info::product_name, build_info::app_id}) {}

void ShellHandle::emit(std::string_view name, std::string payload_json) {
  bridge_->emit(name, std::move(payload_json));
}

void ShellHandle::end_beat() { bridge_->end_beat(); }

void ShellHandle::set_title(std::string title) {
  // The lambda holds its own reference to the slot, so it stays valid even if this handle is
  // destroyed first.
  run_on_main([slot = slot_, title = std::move(title)] {
    if (slot->window != nullptr) gtk_window_set_title(slot->window, title.c_str());
  });
}

Result<> ShellHandle::set_always_on_top(bool enabled) {
  if (!slot_->open) return fail(closed_error);
  run_on_main([slot = slot_, enabled] {
    if (slot->window != nullptr) gtk_window_set_keep_above(slot->window, enabled);
  });
  // Success means only that the window was open when checked; if it is destroyed before the lambda
  // runs, nothing happens and no error is reported.
  return {};
}

Result<> ShellHandle::close_window() {
  if (!slot_->open) return fail(closed_error);
  // Closing goes through the usual close request, as if the user had clicked the close button.
  run_on_main([slot = slot_] {
    if (slot->window != nullptr) gtk_window_close(slot->window);
  });
  return {};
}

// Does not consult the slot, so a closed window does not stop a notice here.
void ShellHandle::notify_alert(AlertNotice notice) { alerts_.deliver(std::move(notice)); }

}  // namespace quillmark::app::shell
