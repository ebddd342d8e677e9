#pragma once
// Alert notices on the desktop: the notification of each alert and the alert sound, handed to the main thread.

#include <chrono>
#include <memory>
#include <utility>

#include "app/app_handle.hpp"
#include "app/shell/alert_sound.hpp"
#include "app/shell/desktop_notifications.hpp"

namespace quillmark::app::shell {

/// Brings alert notices to the desktop. Made on the main thread after GTK is initialised; `deliver` from any thread.
class AlertDelivery {
 public:
  /// Notifications that come from `source`, a service counting as stalled once it leaves one unanswered for
  /// `stall_after`. Main thread.
  explicit AlertDelivery(NotificationSource source,
                         std::chrono::milliseconds stall_after = DesktopNotifications::default_stall_after);
  /// Lets go of the notifications and the sound on the main thread. Any thread.
  ~AlertDelivery();
  AlertDelivery(const AlertDelivery&) = delete;
  AlertDelivery& operator=(const AlertDelivery&) = delete;

  /// Hands `notice` to the main thread, which shows it and plays the sound unless it is muted. Never waits.
  /// Any thread.
  void deliver(AlertNotice notice);

  /// Shows `notice` and plays the sound unless it is muted, now. Main thread.
  void deliver_now(const AlertNotice& notice);

  /// Whether nothing is under way: no check of the notification service, no notice waiting, no sound. Main thread.
  [[nodiscard]] bool idle() const;

  /// The desktop notifications, to see how the service is doing. Main thread.
  [[nodiscard]] const DesktopNotifications& notifications() const { return outlets_->notifications; }

 private:
  struct Outlets {
    Outlets(NotificationSource source, std::chrono::milliseconds stall_after)
        : notifications(std::move(source), stall_after) {}
    DesktopNotifications notifications;
    AlertSound sound;
  };
  std::shared_ptr<Outlets> outlets_;  // also held by notices on their way to the main thread
};

}  // namespace quillmark::app::shell
