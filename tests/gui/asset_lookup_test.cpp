// Which embedded file answers a request path, and with which content type.

#include <gtest/gtest.h>

#include <set>

#include "app/shell/asset_lookup.hpp"

namespace quillmark::app::shell {
namespace {

// Runs resolve_asset against a fixed set of keys, passed in as a lambda, so the order of its
// fallbacks shows without a web view or a bundle. content_type_of is checked apart from it, from
// the key alone.
TEST(AssetLookup, TriesThePathThenHtmlThenIndexThenTheRootPage) {
  const std::set<std::string> embedded{"/index.html",      "/main.js",   "/styles.css",     "/about.html",
                                       "/docs/index.html", "/both.html", "/both/index.html"};
  const auto exists = [&](const std::string& key) { return embedded.contains(key); };
  // Each pair is a request path and the key that must answer it. "/both" fits "/both.html" and
  // "/both/index.html", which pins the .html form as the winner.
  const std::pair<const char*, const char*> cases[] = {
      {"/main.js", "/main.js"},
      {"/styles.css", "/styles.css"},
      {"/index.html", "/index.html"},
      {"/", "/index.html"},
      {"", "/index.html"},
      {"/about", "/about.html"},
      {"/docs", "/docs/index.html"},
      {"/docs/", "/docs/index.html"},
      {"/both", "/both.html"},
      {"/missing.js", "/index.html"},
      {"/main.js/", "/main.js"},
  };
  for (const auto& [path, key] : cases) EXPECT_EQ(resolve_asset(path, exists), key) << path;

  // With nothing embedded even the root page is missing, so the answer is empty.
  EXPECT_EQ(resolve_asset("/main.js", [](const std::string&) { return false; }), std::nullopt);
}

TEST(AssetLookup, ContentTypeFromTheExtension) {
  EXPECT_EQ(content_type_of("/index.html"), "text/html; charset=utf-8");
  EXPECT_EQ(content_type_of("/main.js"), "text/javascript; charset=utf-8");
  EXPECT_EQ(content_type_of("/styles.css"), "text/css; charset=utf-8");
  EXPECT_EQ(content_type_of("/blob"), "application/octet-stream");
}

}  // namespace
}  // namespace quillmark::app::shell
