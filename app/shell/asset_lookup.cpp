/*
 * Maps a request path to an embedded file's key, and a key to its content type. The lookup does
 * not know where files are kept: it builds candidate keys and asks the caller's predicate about
 * them in order, stopping at the first hit.
 */
#include "app/shell/asset_lookup.hpp"

#include <array>

#include "src/log.hpp"

namespace quillmark::app::shell {

std::optional<std::string> resolve_asset(std::string_view path, const std::function<bool(const std::string&)>& exists) {
  // "/", "" and "/dir/" name the same things as "/index.html", "/index.html" and "/dir".
  while (path.starts_with('/')) path.remove_prefix(1);
  while (path.ends_with('/')) path.remove_suffix(1);
  const std::string key = "/" + std::string(path);

  std::array<std::string, 4> candidates;
  std::size_t count = 0;
  // A path of slashes alone is empty by now; its candidates would be "/", "/.html" and
  // "//index.html", so they are left out.
  if (!path.empty()) {
    candidates[count++] = key;
    candidates[count++] = key + ".html";
    candidates[count++] = key + "/index.html";
  }
  candidates[count++] = "/index.html";

  for (std::size_t i = 0; i < count; ++i) {
    if (exists(candidates[i])) return candidates[i];
    if (i + 1 < count) {
      log::module("quillmark_gui::shell")
          ->debug("Asset {} not found, trying {}", log::escape(candidates[i]), log::escape(candidates[i + 1]));
    }
  }
  return std::nullopt;
}

// The match is case-sensitive: "/a.PNG" gets the general binary type.
std::string_view content_type_of(std::string_view key) {
  if (key.ends_with(".html")) return "text/html; charset=utf-8";
  if (key.ends_with(".js")) return "text/javascript; charset=utf-8";
  if (key.ends_with(".css")) return "text/css; charset=utf-8";
  if (key.ends_with(".svg")) return "image/svg+xml";
  if (key.ends_with(".png")) return "image/png";
  return "application/octet-stream";
}

}  // namespace quillmark::app::shell
