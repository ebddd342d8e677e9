#include "app/shell/desktop_notifications.hpp"

#include <libnotify/notify.h>

#include <algorithm>
#include <chrono>
#include <string_view>

#include "src/log.hpp"

namespace quillmark::app::shell {
namespace {

constexpr const char* service_name = "org.freedesktop.Notifications";
constexpr const char* service_path = "/org/freedesktop/Notifications";

// Long enough for the bus to start a service on demand; the check never holds the main loop meanwhile.
constexpr int check_timeout_ms = 10'000;

// A notification that takes longer than this held the main loop noticeably: the log says so.
constexpr auto slow_show = std::chrono::milliseconds(100);

std::shared_ptr<spdlog::logger> logger() { return log::module("quillmark_gui::shell"); }

// The error's text without the D-Bus error name GDBus puts before a remote error's message.
std::string error_text(GError* error) {
  g_dbus_error_strip_remote_error(error);
  return error->message;
}

bool cancelled(GError* error) { return g_error_matches(error, G_IO_ERROR, G_IO_ERROR_CANCELLED); }

}  // namespace

DesktopNotifications::DesktopNotifications(NotificationSource source) : source_(std::move(source)) {}

DesktopNotifications::~DesktopNotifications() {
  // The callbacks of a cancelled check still run, later, and see the cancellation before they touch `this`.
  if (check_cancel_) g_cancellable_cancel(check_cancel_.get());
}

void DesktopNotifications::show(const AlertNotice& notice) {
  if (service_ == Service::answering) {
    send(notice);
    return;
  }
  const auto same = std::find_if(waiting_.begin(), waiting_.end(), [&](const AlertNotice& held) {
    return held.symbol == notice.symbol && held.id == notice.id;
  });
  if (same != waiting_.end()) {
    *same = notice;
  } else {
    waiting_.push_back(notice);
  }
  if (service_ != Service::checking) check_service();
}

void DesktopNotifications::check_service() {
  service_ = Service::checking;
  check_cancel_.reset(g_cancellable_new());
  g_bus_get(G_BUS_TYPE_SESSION, check_cancel_.get(), on_bus, this);
}

void DesktopNotifications::on_bus(GObject*, GAsyncResult* result, gpointer self) {
  GError* raw_error = nullptr;
  GObjectPtr<GDBusConnection> bus(g_bus_get_finish(result, &raw_error));
  ErrorPtr error(raw_error);
  if (error && cancelled(error.get())) return;
  auto* notifications = static_cast<DesktopNotifications*>(self);
  if (error) {
    notifications->service_missing("no session bus (" + error_text(error.get()) + ")");
    return;
  }
  // Asking for the capabilities both shows that the service answers and tells whether bodies are markup.
  g_dbus_connection_call(bus.get(), service_name, service_path, service_name, "GetCapabilities", nullptr,
                         G_VARIANT_TYPE("(as)"), G_DBUS_CALL_FLAGS_NONE, check_timeout_ms,
                         notifications->check_cancel_.get(), on_capabilities, self);
}

void DesktopNotifications::on_capabilities(GObject* source, GAsyncResult* result, gpointer self) {
  GError* raw_error = nullptr;
  GVariant* reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, &raw_error);
  ErrorPtr error(raw_error);
  if (error && cancelled(error.get())) return;
  auto* notifications = static_cast<DesktopNotifications*>(self);
  if (error) {
    notifications->service_missing("no notification service answers on the session bus (" + error_text(error.get()) +
                                   ")");
    return;
  }
  notifications->service_answered(reply);
  g_variant_unref(reply);
}

void DesktopNotifications::service_answered(GVariant* capabilities) {
  check_cancel_.reset();
  service_ = Service::answering;
  GVariantIter* names = nullptr;
  g_variant_get(capabilities, "(as)", &names);
  const char* name = nullptr;
  body_markup_ = false;
  while (g_variant_iter_loop(names, "&s", &name)) {
    if (std::string_view(name) == "body-markup") body_markup_ = true;
  }
  g_variant_iter_free(names);

  const auto notices = std::move(waiting_);
  waiting_.clear();
  for (const auto& notice : notices) {
    if (service_ == Service::answering) send(notice);
  }
}

void DesktopNotifications::service_missing(const std::string& why) {
  check_cancel_.reset();
  service_ = Service::missing;
  waiting_.clear();
  if (reported_) return;
  reported_ = true;
  logger()->info("Desktop notifications unavailable: {}", log::escape(why));
}

void DesktopNotifications::send(const AlertNotice& notice) {
  if (!notify_is_initted()) notify_init(source_.app_name.c_str());

  CharPtr escaped(body_markup_ ? g_markup_escape_text(notice.body.c_str(), -1) : nullptr);
  const char* body = escaped ? escaped.get() : notice.body.c_str();
  auto& notification = shown_[AlertKey(notice.symbol, notice.id)];
  if (notification) {
    notify_notification_update(notification.get(), notice.title.c_str(), body, nullptr);
  } else {
    notification.reset(notify_notification_new(notice.title.c_str(), body, nullptr));
    notify_notification_set_hint(notification.get(), "desktop-entry",
                                 g_variant_new_string(source_.desktop_entry.c_str()));
    // The alert's sound is the shell's own, silent while alerts are muted: the service adds none.
    notify_notification_set_hint(notification.get(), "suppress-sound", g_variant_new_boolean(TRUE));
  }

  // Sent again with the id the service gave it last time, the notification replaces its earlier self.
  GError* raw_error = nullptr;
  const auto start = std::chrono::steady_clock::now();
  const bool shown = notify_notification_show(notification.get(), &raw_error);
  const auto took = std::chrono::steady_clock::now() - start;
  ErrorPtr error(raw_error);
  if (took > slow_show) {
    logger()->warn("A desktop notification held the window for {} ms: the notification service is slow to answer",
                   std::chrono::duration_cast<std::chrono::milliseconds>(took).count());
  }
  if (!shown) service_missing("the notification service failed (" + error_text(error.get()) + ")");
}

}  // namespace quillmark::app::shell
