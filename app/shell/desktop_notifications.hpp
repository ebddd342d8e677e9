#pragma once
// Alert notices as desktop notifications through the freedesktop notification service, one notification per
// alert: a new firing replaces the alert's earlier notification instead of stacking.
//
// The service is called over GDBus directly, asynchronously, rather than through libnotify (whose show is a
// synchronous round trip that held the window for its 25 s timeout when a service took the call and never
// answered) or GLib's GNotification (which goes through a registered GApplication, and the shell runs a plain
// GTK main loop).

#include <gio/gio.h>

#include <chrono>
#include <cstdint>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "app/app_handle.hpp"
#include "app/shell/gobject_ptr.hpp"

namespace quillmark::app::shell {

/// Who the notifications come from, as the desktop shows it.
struct NotificationSource {
  std::string app_name;       ///< the sender's name
  std::string desktop_entry;  ///< the desktop entry's name without ".desktop": its icon and notification settings
};

/// Shows alert notices as desktop notifications. Main thread only; no call ever waits on the service.
///
/// The service is checked first (an asynchronous GetCapabilities); then one notification at a time is sent, the
/// next when the service has answered the one before (so a firing replaces its alert's notification by the id the
/// service gave it). Notices that come meanwhile wait, the latest of each alert. A service that has not answered a
/// notification within `stall_after` is stalled: one WARN, and nothing more is sent until it answers that one (the
/// firings meanwhile are counted, and stay in the page's alert log); its answer brings one INFO line. A missing
/// service (no session bus, nobody owning the name, an error) is logged once (INFO) and its notices dropped; the
/// next notice checks again.
class DesktopNotifications {
 public:
  /// How long the service may take to answer a notification before it counts as stalled.
  static constexpr std::chrono::milliseconds default_stall_after{3'000};

  explicit DesktopNotifications(NotificationSource source, std::chrono::milliseconds stall_after = default_stall_after);
  /// Stops the calls under way; notifications already shown stay on the desktop.
  ~DesktopNotifications();
  DesktopNotifications(const DesktopNotifications&) = delete;
  DesktopNotifications& operator=(const DesktopNotifications&) = delete;

  /// Shows `notice` in its alert's notification, replacing what that notification showed before. Never waits.
  void show(const AlertNotice& notice);

  /// Whether no call to the service is under way and no notice waits for one.
  [[nodiscard]] bool settled() const { return pending_ == Pending::none && waiting_.empty(); }

  /// Whether the service has left a notification unanswered past the stall bound and not answered it since.
  [[nodiscard]] bool stalled() const { return stalled_; }

  /// Firings not sent to a stalled service, since it last answered.
  [[nodiscard]] std::uint64_t held_count() const { return held_; }

 private:
  enum class Pending { none, check, notification };
  using AlertKey = std::pair<std::string, std::uint64_t>;  // ids are unique per symbol

  static void on_bus(GObject* source, GAsyncResult* result, gpointer self);
  static void on_capabilities(GObject* source, GAsyncResult* result, gpointer self);
  static void on_notified(GObject* source, GAsyncResult* result, gpointer self);
  static gboolean on_stall(gpointer self);

  void check_service();
  void service_answered(GVariant* capabilities);
  // Drops the waiting notices and says why, the first time; the next notice checks again.
  void service_missing(const std::string& why);
  void send(const AlertNotice& notice);
  void notification_answered(const AlertKey& key, std::uint32_t id);
  void send_next();
  void wait(const AlertNotice& notice);
  void stop_stall_timer();

  NotificationSource source_;
  std::chrono::milliseconds stall_after_;
  GObjectPtr<GDBusConnection> bus_;  // once the service has answered the check
  Pending pending_ = Pending::none;
  bool body_markup_ = false;  // the service reads bodies as markup: text is escaped
  bool reported_ = false;     // the INFO line about a missing service, once per run
  bool stalled_ = false;
  std::uint64_t held_ = 0;
  std::chrono::steady_clock::time_point sent_at_;  // of the notification awaiting its answer
  AlertKey sending_;                               // its alert
  guint stall_timer_ = 0;
  GObjectPtr<GCancellable> cancel_;        // the call under way
  std::vector<AlertNotice> waiting_;       // while a call is under way: the latest of each alert
  std::map<AlertKey, std::uint32_t> ids_;  // each alert's notification, as the service numbered it
};

}  // namespace quillmark::app::shell
