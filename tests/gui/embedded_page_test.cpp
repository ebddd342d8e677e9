// The page compiled into the executable: every file under app/page is embedded, whole and current, under
// its own path and with a content type the web view accepts for it. A module left out of the bundle would
// be answered with index.html, which the view refuses to run as a script.

#include <gio/gio.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "app/shell/asset_lookup.hpp"

extern "C" void quillmark_register_resource(void);

namespace quillmark::app::shell {
namespace {

TEST(EmbeddedPage, EveryPageFileIsEmbeddedWithItsContentType) {
  quillmark_register_resource();
  const std::filesystem::path dir = QUILLMARK_PAGE_DIR;
  int scripts = 0;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(dir)) {
    if (!entry.is_regular_file()) continue;
    const std::string key = "/" + entry.path().lexically_relative(dir).generic_string();
    gsize size = 0;
    const bool embedded = g_resources_get_info(("/com/corvane/quillmark/page" + key).c_str(),
                                               G_RESOURCE_LOOKUP_FLAGS_NONE, &size, nullptr, nullptr);
    EXPECT_TRUE(embedded) << key << " is not in app/shell/quillmark.gresource.xml";
    if (embedded) {
      EXPECT_EQ(size, entry.file_size()) << key;
    }
    EXPECT_NE(content_type_of(key), "application/octet-stream") << key;
    if (key.ends_with(".js")) ++scripts;
  }
  EXPECT_GE(scripts, 2) << "the page's script modules";
}

}  // namespace
}  // namespace quillmark::app::shell
