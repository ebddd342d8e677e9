#include "app/shell/alert_delivery.hpp"

#include "app/shell/main_thread.hpp"

namespace quillmark::app::shell {

AlertDelivery::AlertDelivery(NotificationSource source, std::chrono::milliseconds stall_after)
    : outlets_(std::make_shared<Outlets>(std::move(source), stall_after)) {}

AlertDelivery::~AlertDelivery() {
  // The last reference may be a notice's still on its way; otherwise it goes here, on the main thread (at once
  // when this is the main thread), as GTK, GDBus and libcanberra's GTK context want.
  run_on_main([outlets = std::move(outlets_)] {});
}

void AlertDelivery::deliver(AlertNotice notice) {
  run_on_main([outlets = outlets_, notice = std::move(notice)] {
    outlets->notifications.show(notice);
    if (notice.sound) outlets->sound.play();
  });
}

void AlertDelivery::deliver_now(const AlertNotice& notice) {
  outlets_->notifications.show(notice);
  if (notice.sound) outlets_->sound.play();
}

bool AlertDelivery::idle() const { return outlets_->notifications.settled() && !outlets_->sound.playing(); }

}  // namespace quillmark::app::shell
