#pragma once
// Alert notices as desktop notifications through the freedesktop notification service (libnotify), one
// notification per alert: a new firing replaces the alert's earlier notification instead of stacking.
//
// libnotify rather than GLib's GNotification: GNotification goes through the GApplication the program is
// registered as (a D-Bus name and an installed desktop file), and the shell runs a plain GTK main loop with no
// GApplication; libnotify talks to the service directly, from a development build as well as an installed one.

#include <gio/gio.h>

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "app/app_handle.hpp"
#include "app/shell/gobject_ptr.hpp"

typedef struct _NotifyNotification NotifyNotification;

namespace quillmark::app::shell {

/// Who the notifications come from, as the desktop shows it.
struct NotificationSource {
  std::string app_name;       ///< the sender's name
  std::string desktop_entry;  ///< the desktop entry's name without ".desktop": its icon and notification settings
};

/// Shows alert notices as desktop notifications. Main thread only.
///
/// libnotify's calls are synchronous D-Bus round trips on the main thread, so none is made before the service has
/// answered an asynchronous check: a missing service (no session bus, nobody owning the name) or one still being
/// started costs the main loop nothing. Notices that come meanwhile wait, the latest of each alert; a missing
/// service is logged once (INFO) and its notices are dropped; the next notice checks again.
class DesktopNotifications {
 public:
  explicit DesktopNotifications(NotificationSource source);
  /// Stops a check under way; notifications already shown stay on the desktop.
  ~DesktopNotifications();
  DesktopNotifications(const DesktopNotifications&) = delete;
  DesktopNotifications& operator=(const DesktopNotifications&) = delete;

  /// Shows `notice` in its alert's notification, replacing what that notification showed before.
  void show(const AlertNotice& notice);

  /// Whether no check of the service is under way and no notice waits for one.
  [[nodiscard]] bool settled() const { return service_ != Service::checking && waiting_.empty(); }

 private:
  enum class Service { unknown, checking, answering, missing };
  using AlertKey = std::pair<std::string, std::uint64_t>;  // ids are unique per symbol

  static void on_bus(GObject* source, GAsyncResult* result, gpointer self);
  static void on_capabilities(GObject* source, GAsyncResult* result, gpointer self);

  void check_service();
  void service_answered(GVariant* capabilities);
  // Drops the waiting notices and says why, the first time; the next notice checks again.
  void service_missing(const std::string& why);
  void send(const AlertNotice& notice);

  NotificationSource source_;
  Service service_ = Service::unknown;
  bool body_markup_ = false;  // the service reads bodies as markup: text is escaped
  bool reported_ = false;     // the INFO line about a missing service, once per run
  GObjectPtr<GCancellable> check_cancel_;
  std::vector<AlertNotice> waiting_;                          // while the service is checked: the latest of each alert
  std::map<AlertKey, GObjectPtr<NotifyNotification>> shown_;  // each alert's notification, kept to be replaced
};

}  // namespace quillmark::app::shell
