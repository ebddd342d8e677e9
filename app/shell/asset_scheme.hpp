#pragma once
// The shell's own URI scheme, serving the embedded page files.

#include <webkit2/webkit2.h>

namespace quillmark::app::shell {

/// The scheme of the embedded origin.
inline constexpr const char* asset_scheme = "quillmark";

/// The address of the embedded origin; page paths are appended to it.
inline constexpr const char* asset_origin = "quillmark://localhost";

/// Serves the embedded page files under `asset_scheme` in `context`. Main thread.
void register_asset_scheme(WebKitWebContext* context);

}  // namespace quillmark::app::shell
