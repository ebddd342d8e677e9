#include "app/shell/desktop_notifications.hpp"

#include <algorithm>
#include <string_view>

#include "src/log.hpp"

namespace quillmark::app::shell {
namespace {

constexpr const char* service_name = "org.freedesktop.Notifications";
constexpr const char* service_path = "/org/freedesktop/Notifications";

// Long enough for the bus to start a service on demand; the check never holds the main loop meanwhile.
constexpr int check_timeout_ms = 10'000;

std::shared_ptr<spdlog::logger> logger() { return log::module("quillmark_gui::shell"); }

// The error's text without the D-Bus error name GDBus puts before a remote error's message.
std::string error_text(GError* error) {
  g_dbus_error_strip_remote_error(error);
  return error->message;
}

bool cancelled(GError* error) { return g_error_matches(error, G_IO_ERROR, G_IO_ERROR_CANCELLED); }

double seconds(std::chrono::steady_clock::duration took) { return std::chrono::duration<double>(took).count(); }

}  // namespace

DesktopNotifications::DesktopNotifications(NotificationSource source, std::chrono::milliseconds stall_after)
    : source_(std::move(source)), stall_after_(stall_after) {}

DesktopNotifications::~DesktopNotifications() {
  // The callbacks of a cancelled call still run, later, and see the cancellation before they touch `this`.
  if (cancel_) g_cancellable_cancel(cancel_.get());
  stop_stall_timer();
}

void DesktopNotifications::show(const AlertNotice& notice) {
  if (stalled_) {
    // Not sent until the service answers the one it holds; the firing is in the page's alert log.
    ++held_;
    return;
  }
  if (pending_ == Pending::none && bus_) {
    send(notice);
    return;
  }
  wait(notice);
  if (pending_ == Pending::none) check_service();
}

void DesktopNotifications::wait(const AlertNotice& notice) {
  const auto same = std::find_if(waiting_.begin(), waiting_.end(), [&](const AlertNotice& held) {
    return held.symbol == notice.symbol && held.id == notice.id;
  });
  if (same != waiting_.end()) {
    *same = notice;
  } else {
    waiting_.push_back(notice);
  }
}

void DesktopNotifications::check_service() {
  pending_ = Pending::check;
  cancel_.reset(g_cancellable_new());
  g_bus_get(G_BUS_TYPE_SESSION, cancel_.get(), on_bus, this);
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
                         G_VARIANT_TYPE("(as)"), G_DBUS_CALL_FLAGS_NONE, check_timeout_ms, notifications->cancel_.get(),
                         on_capabilities, self);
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
  notifications->bus_.reset(G_DBUS_CONNECTION(g_object_ref(source)));
  notifications->service_answered(reply);
  g_variant_unref(reply);
}

void DesktopNotifications::service_answered(GVariant* capabilities) {
  cancel_.reset();
  pending_ = Pending::none;
  GVariantIter* names = nullptr;
  g_variant_get(capabilities, "(as)", &names);
  const char* name = nullptr;
  body_markup_ = false;
  while (g_variant_iter_loop(names, "&s", &name)) {
    if (std::string_view(name) == "body-markup") body_markup_ = true;
  }
  g_variant_iter_free(names);
  send_next();
}

void DesktopNotifications::service_missing(const std::string& why) {
  cancel_.reset();
  stop_stall_timer();
  pending_ = Pending::none;
  bus_.reset();
  waiting_.clear();
  stalled_ = false;
  held_ = 0;
  if (reported_) return;
  reported_ = true;
  logger()->info("Desktop notifications unavailable: {}", log::escape(why));
}

void DesktopNotifications::send_next() {
  if (waiting_.empty()) return;
  const AlertNotice next = waiting_.front();
  waiting_.erase(waiting_.begin());
  send(next);
}

void DesktopNotifications::send(const AlertNotice& notice) {
  CharPtr escaped(body_markup_ ? g_markup_escape_text(notice.body.c_str(), -1) : nullptr);
  const char* body = escaped ? escaped.get() : notice.body.c_str();
  sending_ = AlertKey(notice.symbol, notice.id);
  // Sent with the id the service gave the alert's last notification, it replaces that one.
  const auto known = ids_.find(sending_);
  const std::uint32_t replaces = known == ids_.end() ? 0 : known->second;

  GVariantBuilder hints;
  g_variant_builder_init(&hints, G_VARIANT_TYPE("a{sv}"));
  g_variant_builder_add(&hints, "{sv}", "desktop-entry", g_variant_new_string(source_.desktop_entry.c_str()));
  // The alert's sound is the shell's own, silent while alerts are muted: the service adds none.
  g_variant_builder_add(&hints, "{sv}", "suppress-sound", g_variant_new_boolean(TRUE));
  GVariant* parameters = g_variant_new("(susssasa{sv}i)", source_.app_name.c_str(), replaces, "", notice.title.c_str(),
                                       body, nullptr, &hints, -1);

  pending_ = Pending::notification;
  sent_at_ = std::chrono::steady_clock::now();
  cancel_.reset(g_cancellable_new());
  // No D-Bus timeout: the answer is awaited as long as it takes (the stall timer says when that is too long),
  // since only an answer shows that the service takes notifications again.
  g_dbus_connection_call(bus_.get(), service_name, service_path, service_name, "Notify", parameters,
                         G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NONE, G_MAXINT, cancel_.get(), on_notified, this);
  stall_timer_ = g_timeout_add(static_cast<guint>(stall_after_.count()), on_stall, this);
}

void DesktopNotifications::on_notified(GObject* source, GAsyncResult* result, gpointer self) {
  GError* raw_error = nullptr;
  GVariant* reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, &raw_error);
  ErrorPtr error(raw_error);
  if (error && cancelled(error.get())) return;
  auto* notifications = static_cast<DesktopNotifications*>(self);
  if (error) {
    notifications->service_missing("the notification service failed (" + error_text(error.get()) + ")");
    return;
  }
  std::uint32_t id = 0;
  g_variant_get(reply, "(u)", &id);
  g_variant_unref(reply);
  notifications->notification_answered(notifications->sending_, id);
}

void DesktopNotifications::notification_answered(const AlertKey& key, std::uint32_t id) {
  cancel_.reset();
  stop_stall_timer();
  pending_ = Pending::none;
  ids_[key] = id;
  if (stalled_) {
    stalled_ = false;
    logger()->info(
        "The notification service answered again after {:.1f} s; {} alert firings were not shown on the desktop "
        "meanwhile (they are in the alert log)",
        seconds(std::chrono::steady_clock::now() - sent_at_), held_);
    held_ = 0;
  }
  send_next();
}

gboolean DesktopNotifications::on_stall(gpointer self) {
  auto* notifications = static_cast<DesktopNotifications*>(self);
  notifications->stall_timer_ = 0;
  notifications->stalled_ = true;
  // What waited behind the unanswered notification is not sent either.
  notifications->held_ = notifications->waiting_.size();
  notifications->waiting_.clear();
  logger()->warn(
      "The notification service has not answered a notification for {:.1f} s: no more are sent until it answers "
      "(alerts stay in the alert log)",
      seconds(std::chrono::steady_clock::now() - notifications->sent_at_));
  return G_SOURCE_REMOVE;
}

void DesktopNotifications::stop_stall_timer() {
  if (stall_timer_ != 0) g_source_remove(stall_timer_);
  stall_timer_ = 0;
}

}  // namespace quillmark::app::shell
