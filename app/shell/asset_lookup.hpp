#pragma once
// Which embedded page file answers a request path.

#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace quillmark::app::shell {

/// The asset key ("/main.js") that answers request path `path`, trying in order the path itself, the path
/// with ".html" appended, the path followed by "/index.html", and "/index.html"; `exists` says whether a
/// key is embedded. Each fallback is logged at DEBUG. nullopt when not even "/index.html" exists. Any thread.
std::optional<std::string> resolve_asset(std::string_view path, const std::function<bool(const std::string&)>& exists);

/// The Content-Type for an asset key, from its extension.
std::string_view content_type_of(std::string_view key);

}  // namespace quillmark::app::shell
