// Feeds arbitrary bytes to the settings-file parser. Besides crashes, leaks and undefined behaviour it checks
// that whatever the parser accepts survives a save: the rendered text of the whole record (connection and
// display settings) parses back to the same record, and so does the text the settings dialog writes.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "app/settings/settings.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using quillmark::app::SavedSettings;
  const SavedSettings parsed = SavedSettings::parse(std::string_view(reinterpret_cast<const char*>(data), size));

  if (SavedSettings::parse(quillmark::app::render_settings(parsed)) != parsed) {
    std::abort();
  }

  const SavedSettings written{parsed.remote.value_or(""), parsed.api_key, parsed.luld_ws_url.value_or(""),
                              parsed.display};
  const std::string text = quillmark::app::render_settings(written);
  if (SavedSettings::parse(text) != written) {
    std::abort();
  }
  return 0;
}
