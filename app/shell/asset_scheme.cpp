/*
 * Answers requests on the shell's own scheme from the resources registered in the process. After
 * registration WebKit calls serve for a request; it lets resolve_asset choose a key, with embedded
 * as the existence test, then finishes the request with that key's bytes or with a not-found
 * error.
 */
#include "app/shell/asset_scheme.hpp"

#include <gio/gio.h>

#include <string>

#include "app/shell/asset_lookup.hpp"
#include "app/shell/gobject_ptr.hpp"

namespace quillmark::app::shell {
namespace {

constexpr std::string_view resource_prefix = "/com/corvane/quillmark/page";

// Keys start with a slash, so joining needs no separator: "/main.js" ends up as "page/main.js"
// under the prefix.
std::string resource_path(const std::string& key) { return std::string(resource_prefix) + key; }

bool embedded(const std::string& key) {
  return g_resources_get_info(resource_path(key).c_str(), G_RESOURCE_LOOKUP_FLAGS_NONE, nullptr, nullptr, nullptr);
}

void fail(WebKitURISchemeRequest* request, const char* path) {
  const ErrorPtr error(g_error_new(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "no embedded file for %s", path));
  webkit_uri_scheme_request_finish_error(request, error.get());
}

void serve(WebKitURISchemeRequest* request, gpointer) {
  const char* path = webkit_uri_scheme_request_get_path(request);
  if (path == nullptr) path = "";
  const auto key = resolve_asset(path, embedded);
  // Null bytes mean either that no key matched or that the lookup failed; both get the same
  // not-found answer.
  const BytesPtr bytes(key ? g_resources_lookup_data(resource_path(*key).c_str(), G_RESOURCE_LOOKUP_FLAGS_NONE, nullptr)
                           : nullptr);
  if (!bytes) {
    fail(request, path);
    return;
  }
  // The stream takes its own reference to the bytes, and WebKit its own to the stream.
  const GObjectPtr<GInputStream> stream(g_memory_input_stream_new_from_bytes(bytes.get()));
  // Bytes exist only if a key was found, so the key can be dereferenced here. The copy supplies
  // the terminated string that the C call needs.
  const std::string type(content_type_of(*key));
  webkit_uri_scheme_request_finish(request, stream.get(), static_cast<gint64>(g_bytes_get_size(bytes.get())),
                                   type.c_str());
}

}  // namespace

void register_asset_scheme(WebKitWebContext* context) {
  webkit_web_context_register_uri_scheme(context, asset_scheme, serve, nullptr, nullptr);
  // A secure origin, so the page is not treated as mixed or insecure content.
  webkit_security_manager_register_uri_scheme_as_secure(webkit_web_context_get_security_manager(context), asset_scheme);
}

}  // namespace quillmark::app::shell
