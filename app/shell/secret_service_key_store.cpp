#include "app/shell/secret_service_key_store.hpp"

#include <gio/gio.h>
#include <libsecret/secret.h>
#include <sys/stat.h>

#include <condition_variable>
#include <cstdlib>
#include <thread>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "app/shell/gobject_ptr.hpp"

namespace quillmark::app::shell {
namespace {

constexpr const char* service_name = "org.freedesktop.secrets";
constexpr const char* service_path = "/org/freedesktop/secrets";
constexpr const char* kind_attribute = "kind";
constexpr const char* kind_value = "api-key";
constexpr const char* item_label_text = "Quillmark API key";

/// The schema of the key's item.
const SecretSchema* key_schema() {
  static const SecretSchema schema = [] {
    SecretSchema made{};
    made.name = "com.corvane.Quillmark";
    made.flags = SECRET_SCHEMA_NONE;
    made.attributes[0] = {kind_attribute, SECRET_SCHEMA_ATTRIBUTE_STRING};
    return made;
  }();
  return &schema;
}

/// Cancels `cancellable` once `limit` has passed, unless it goes out of scope first.
class Deadline {
 public:
  Deadline(GCancellable* cancellable, std::chrono::milliseconds limit)
      : watcher_([this, cancellable, limit] {
          std::unique_lock lock(mutex_);
          if (!ended_changed_.wait_for(lock, limit, [this] { return ended_; })) {
            passed_ = true;
            g_cancellable_cancel(cancellable);
          }
        }) {}
  ~Deadline() {
    {
      const std::lock_guard lock(mutex_);
      ended_ = true;
    }
    ended_changed_.notify_one();
    watcher_.join();
  }
  Deadline(const Deadline&) = delete;
  Deadline& operator=(const Deadline&) = delete;

  /// Whether the limit passed and the call was cancelled for it.
  [[nodiscard]] bool passed() {
    const std::lock_guard lock(mutex_);
    return passed_;
  }

 private:
  std::mutex mutex_;
  std::condition_variable ended_changed_;
  bool ended_ = false;
  bool passed_ = false;
  std::thread watcher_;  // last: starts once the rest is made
};

/// The error's text without the D-Bus error name GDBus puts before a remote error's message.
std::string error_text(GError* error) {
  g_dbus_error_strip_remote_error(error);
  return error->message;
}

/// Whether `error` says that nobody answers for the service (rather than that it answered with a refusal).
bool nobody_answers(const GError* error) {
  if (error->domain != G_DBUS_ERROR) return g_error_matches(error, G_IO_ERROR, G_IO_ERROR_CLOSED);
  switch (error->code) {
    case G_DBUS_ERROR_SERVICE_UNKNOWN:
    case G_DBUS_ERROR_NAME_HAS_NO_OWNER:
    case G_DBUS_ERROR_NO_REPLY:
    case G_DBUS_ERROR_TIMEOUT:
    case G_DBUS_ERROR_TIMED_OUT:
    case G_DBUS_ERROR_DISCONNECTED:
    case G_DBUS_ERROR_SPAWN_FAILED:
    case G_DBUS_ERROR_SPAWN_CHILD_EXITED:
    case G_DBUS_ERROR_SPAWN_SERVICE_NOT_FOUND: return true;
    default: return false;
  }
}

KeyStoreError unreachable(std::string why) { return {std::move(why), true}; }

double seconds(std::chrono::milliseconds limit) { return static_cast<double>(limit.count()) / 1000.0; }

/// Why there is no session bus to ask, found without connecting: GLib would otherwise start one (autolaunch).
std::optional<std::string> no_session_bus() {
  if (const char* address = std::getenv("DBUS_SESSION_BUS_ADDRESS"); address != nullptr && *address != '\0') {
    return std::nullopt;
  }
  if (const char* runtime = std::getenv("XDG_RUNTIME_DIR"); runtime != nullptr && *runtime != '\0') {
    struct stat info {};
    if (::stat((std::string(runtime) + "/bus").c_str(), &info) == 0 && S_ISSOCK(info.st_mode)) return std::nullopt;
  }
  return "no session bus (DBUS_SESSION_BUS_ADDRESS is not set and there is no $XDG_RUNTIME_DIR/bus)";
}

/// The outcome of a libsecret call that failed with `error` (cancelled by `deadline` when it passed).
KeyStoreError call_failed(GError* error, Deadline& deadline, std::chrono::milliseconds limit) {
  if (deadline.passed()) {
    return unreachable(fmt::format("the Secret Service did not answer within {} s", seconds(limit)));
  }
  const bool nobody = nobody_answers(error);
  std::string text = error_text(error);
  if (nobody) return unreachable("the Secret Service stopped answering (" + text + ")");
  return {std::move(text), false};
}

/// The session bus, when a Secret Service answers a ping on it before `cancel` is cancelled (by a deadline of
/// `limit`); the bus starts the service first when it knows how.
Result<GObjectPtr<GDBusConnection>, KeyStoreError> reach(GCancellable* cancel, Deadline& deadline,
                                                         std::chrono::milliseconds limit) {
  if (auto none = no_session_bus()) return unreachable(*none);
  const auto too_late = [&] {
    return unreachable(fmt::format("no Secret Service answered on the session bus within {} s", seconds(limit)));
  };
  GError* raw_error = nullptr;
  GObjectPtr<GDBusConnection> bus(g_bus_get_sync(G_BUS_TYPE_SESSION, cancel, &raw_error));
  ErrorPtr error(raw_error);
  if (!bus) return deadline.passed() ? too_late() : unreachable("no session bus (" + error_text(error.get()) + ")");
  GVariant* reply =
      g_dbus_connection_call_sync(bus.get(), service_name, service_path, "org.freedesktop.DBus.Peer", "Ping", nullptr,
                                  nullptr, G_DBUS_CALL_FLAGS_NONE, static_cast<int>(limit.count()), cancel, &raw_error);
  error.reset(raw_error);
  if (reply == nullptr) {
    if (deadline.passed() || g_error_matches(error.get(), G_IO_ERROR, G_IO_ERROR_TIMED_OUT)) return too_late();
    return unreachable("no Secret Service answers on the session bus (" + error_text(error.get()) + ")");
  }
  g_variant_unref(reply);
  return bus;
}

/// The locked items the Secret Service on `bus` finds for `attributes` (a{ss}, consumed). Bounded by `cancel`.
std::vector<std::string> locked_items(GDBusConnection* bus, GVariant* attributes, GCancellable* cancel,
                                      std::chrono::milliseconds limit) {
  GError* raw_error = nullptr;
  GVariant* reply =
      g_dbus_connection_call_sync(bus, service_name, service_path, "org.freedesktop.Secret.Service", "SearchItems",
                                  g_variant_new_tuple(&attributes, 1), G_VARIANT_TYPE("(aoao)"), G_DBUS_CALL_FLAGS_NONE,
                                  static_cast<int>(limit.count()), cancel, &raw_error);
  ErrorPtr error(raw_error);
  std::vector<std::string> paths;
  if (reply == nullptr) return paths;
  GVariantIter* locked = nullptr;
  g_variant_get(reply, "(aoao)", nullptr, &locked);
  const char* path = nullptr;
  while (g_variant_iter_loop(locked, "&o", &path)) paths.emplace_back(path);
  g_variant_iter_free(locked);
  g_variant_unref(reply);
  return paths;
}

/// Whether the Secret Service on `bus` holds the key in a locked item. gnome-keyring matches a locked item by its
/// own attributes but not by its schema, and hides its label: an item locked with the key's attribute counts.
/// Bounded by `cancel`.
bool holds_locked_key(GDBusConnection* bus, GCancellable* cancel, std::chrono::milliseconds limit) {
  const auto attributes = [](bool with_schema) {
    GVariantBuilder builder;
    g_variant_builder_init(&builder, G_VARIANT_TYPE("a{ss}"));
    if (with_schema) g_variant_builder_add(&builder, "{ss}", "xdg:schema", key_schema()->name);
    g_variant_builder_add(&builder, "{ss}", kind_attribute, kind_value);
    return g_variant_builder_end(&builder);
  };
  return !locked_items(bus, attributes(true), cancel, limit).empty() ||
         !locked_items(bus, attributes(false), cancel, limit).empty();
}

}  // namespace

SecretServiceKeyStore::SecretServiceKeyStore(std::chrono::milliseconds bound) : bound_(bound) {}

std::string SecretServiceKeyStore::name() const { return "the desktop keyring (Secret Service)"; }

// Each call has one deadline for all of it: reaching the service and its answer.

Result<std::optional<std::string>, KeyStoreError> SecretServiceKeyStore::read_key() {
  const std::lock_guard one_call(calls_);
  GObjectPtr<GCancellable> cancel(g_cancellable_new());
  Deadline deadline(cancel.get(), bound_);
  auto bus = reach(cancel.get(), deadline, bound_);
  if (!bus) return bus.error();
  GError* raw_error = nullptr;
  gchar* found =
      secret_password_lookup_sync(key_schema(), cancel.get(), &raw_error, kind_attribute, kind_value, nullptr);
  ErrorPtr error(raw_error);
  if (error) return call_failed(error.get(), deadline, bound_);
  if (found == nullptr) {
    // libsecret finds nothing in a locked keyring, as if it held no key: ask whether it holds one locked.
    if (holds_locked_key(bus->get(), cancel.get(), bound_)) {
      return KeyStoreError{"the keyring holding the key is locked", false, true};
    }
    return std::optional<std::string>{};
  }
  std::optional<std::string> key(found);
  secret_password_free(found);
  return key;
}

Result<void, KeyStoreError> SecretServiceKeyStore::write_key(const std::string& key) {
  const std::lock_guard one_call(calls_);
  GObjectPtr<GCancellable> cancel(g_cancellable_new());
  Deadline deadline(cancel.get(), bound_);
  if (auto bus = reach(cancel.get(), deadline, bound_); !bus) return bus.error();
  GError* raw_error = nullptr;
  const bool stored = secret_password_store_sync(key_schema(), SECRET_COLLECTION_DEFAULT, item_label_text, key.c_str(),
                                                 cancel.get(), &raw_error, kind_attribute, kind_value, nullptr);
  ErrorPtr error(raw_error);
  if (error) return call_failed(error.get(), deadline, bound_);
  if (!stored) return KeyStoreError{"the keyring did not keep the key", false};
  return {};
}

Result<void, KeyStoreError> SecretServiceKeyStore::clear_key() {
  const std::lock_guard one_call(calls_);
  GObjectPtr<GCancellable> cancel(g_cancellable_new());
  Deadline deadline(cancel.get(), bound_);
  if (auto bus = reach(cancel.get(), deadline, bound_); !bus) return bus.error();
  GError* raw_error = nullptr;
  // False without an error: there was no key to remove.
  secret_password_clear_sync(key_schema(), cancel.get(), &raw_error, kind_attribute, kind_value, nullptr);
  ErrorPtr error(raw_error);
  if (error) return call_failed(error.get(), deadline, bound_);
  return {};
}

}  // namespace quillmark::app::shell
