/*
 * Turns typed text into the spelling a ticker is connected under, or an error. connectable_symbol
 * fixes the order: normalise, refuse empty, then check, because check_symbol itself passes an
 * empty string.
 */
#include "app/symbol.hpp"

#include <unicode/locid.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>

namespace quillmark::app {

std::string normalize_symbol(std::string_view raw) {
  auto text = icu::UnicodeString::fromUTF8(icu::StringPiece(raw.data(), static_cast<std::int32_t>(raw.size())));
  // Trim by the White_Space property, code point by code point.
  std::int32_t begin = 0;
  std::int32_t end = text.length();
  while (begin < end && u_isUWhiteSpace(text.char32At(begin))) begin = text.moveIndex32(begin, 1);
  while (end > begin) {
    // `end` is exclusive, so step back one whole code point, never into a surrogate pair: "AB "
    // goes from 3 to 2, then stops at B.
    const auto last = text.moveIndex32(end, -1);
    if (!u_isUWhiteSpace(text.char32At(last))) break;
    end = last;
  }
  icu::UnicodeString trimmed(text, begin, end - begin);
  // Full case mapping, independent of the user's locale.
  trimmed.toUpper(icu::Locale::getRoot());
  std::string out;
  trimmed.toUTF8String(out);
  return out;
}

Result<> check_symbol(std::string_view symbol) {
  const auto text =
      icu::UnicodeString::fromUTF8(icu::StringPiece(symbol.data(), static_cast<std::int32_t>(symbol.size())));
  int length = 0;
  for (std::int32_t i = 0; i < text.length(); i = text.moveIndex32(i, 1)) {
    // u_iscntrl also matches format characters, so an invisible zero-width joiner inside a symbol
    // is refused.
    if (u_iscntrl(text.char32At(i)) || u_charType(text.char32At(i)) == U_CONTROL_CHAR) {
      return fail("Invalid symbol: it contains a control character");
    }
    ++length;
  }
  // Counted after upper-casing when reached through connectable_symbol: seven "ß" become 14
  // characters and fail.
  if (length > max_symbol_length) {
    return fail("Invalid symbol: longer than " + std::to_string(max_symbol_length) + " characters");
  }
  return {};
}

Result<std::string> connectable_symbol(std::string_view raw) {
  auto symbol = normalize_symbol(raw);
  if (symbol.empty()) return fail("Symbol cannot be empty");
  if (auto checked = check_symbol(symbol); !checked) return checked.error();
  return symbol;
}

}  // namespace quillmark::app
