#pragma once
// The one UTF-8 validity check, for every outside text the program reads (arguments, HOME, the settings file).

#include <string_view>

#include <simdjson.h>

namespace quillmark {

/// True when `text` is well-formed UTF-8 (no overlong forms, surrogates or code points above U+10FFFF).
[[nodiscard]] inline bool is_valid_utf8(std::string_view text) {
  return simdjson::validate_utf8(text.data(), text.size());
}

}  // namespace quillmark
