#pragma once
// Owning pointers for GLib, GObject and WebKit references. Each holds exactly one reference and gives it back
// with the type's own release function when it goes out of scope, on every return and on exceptions.
//
// A pointer built from a raw one adopts it: use that for what a function returns with "transfer full".
// `ref()` takes a new reference to something borrowed ("transfer none"). `release()` hands the reference on
// to whoever takes ownership of it (GTK, WebKit, a callback's user data) without giving it back.

#include <glib-object.h>
#include <webkit2/webkit2.h>

#include <memory>

namespace quillmark::app::shell {

/// The deleter of an owning pointer: gives the reference back with `Release`.
template <auto Release>
struct Releaser {
  template <typename T>
  void operator()(T* pointer) const noexcept {
    Release(pointer);
  }
};

/// Owns one reference to `T`, given back with `Release`.
template <typename T, auto Release>
using OwnedPtr = std::unique_ptr<T, Releaser<Release>>;

/// Owns one reference to a GObject (or any type derived from it). Not for floating references: sink those
/// first, or leave them to the container that sinks them.
template <typename T>
using GObjectPtr = OwnedPtr<T, g_object_unref>;

using BytesPtr = OwnedPtr<GBytes, g_bytes_unref>;
using ErrorPtr = OwnedPtr<GError, g_error_free>;
/// A string GLib allocated for the caller.
using CharPtr = OwnedPtr<char, g_free>;

/// Takes an attached main-loop source off its loop and gives back the reference.
inline void destroy_source(GSource* source) {
  g_source_destroy(source);
  g_source_unref(source);
}
/// Owns one attached main-loop source (a timer): it stops when the pointer goes.
using SourcePtr = OwnedPtr<GSource, destroy_source>;

using ScriptMessageReplyPtr = OwnedPtr<WebKitScriptMessageReply, webkit_script_message_reply_unref>;
using UserScriptPtr = OwnedPtr<WebKitUserScript, webkit_user_script_unref>;
using ApplicationInfoPtr = OwnedPtr<WebKitApplicationInfo, webkit_application_info_unref>;

/// A new reference to the GObject `object`, which the caller only borrows.
template <typename T>
GObjectPtr<T> ref(T* object) {
  return GObjectPtr<T>(static_cast<T*>(g_object_ref(object)));
}

/// A new reference to `reply`, which the caller only borrows.
inline ScriptMessageReplyPtr ref(WebKitScriptMessageReply* reply) {
  return ScriptMessageReplyPtr(webkit_script_message_reply_ref(reply));
}

}  // namespace quillmark::app::shell
