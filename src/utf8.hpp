#pragma once
// The one UTF-8 validity check, for every outside text the program reads (arguments, HOME, the settings file),
// and the one way to shorten such a text.

#include <cstddef>
#include <string>
#include <string_view>

#include <simdjson.h>

namespace quillmark {

/// True when `text` is well-formed UTF-8 (no overlong forms, surrogates or code points above U+10FFFF).
[[nodiscard]] inline bool is_valid_utf8(std::string_view text) {
  return simdjson::validate_utf8(text.data(), text.size());
}

/// `text` (valid UTF-8) cut to at most `max_chars` code points: a longer text keeps its first
/// `max_chars - 1` code points followed by "…". `max_chars` is at least 1.
[[nodiscard]] inline std::string cut_text(std::string_view text, std::size_t max_chars) {
  if (text.size() <= max_chars) return std::string(text);  // never more code points than bytes
  std::size_t chars = 0;
  std::size_t keep = 0;  // bytes of the first max_chars - 1 code points
  for (std::size_t i = 0; i < text.size(); ++i) {
    if ((static_cast<unsigned char>(text[i]) & 0xC0) == 0x80) continue;  // a continuation byte
    if (chars == max_chars - 1) keep = i;
    if (++chars > max_chars) return std::string(text.substr(0, keep)) + "\u2026";
  }
  return std::string(text);
}

}  // namespace quillmark
