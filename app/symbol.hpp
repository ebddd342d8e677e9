#pragma once
// The form in which a ticker symbol is connected and shown.

#include <string>
#include <string_view>

#include "src/result.hpp"

namespace quillmark::app {

/// `raw` with Unicode white space removed from both ends and fully upper-cased ("ß" becomes "SS");
/// invalid UTF-8 sequences become U+FFFD. Any thread.
std::string normalize_symbol(std::string_view raw);

/// Longest symbol, in characters, that `connect` accepts.
inline constexpr int max_symbol_length = 12;

/// Whether a normalised, non-empty symbol can be connected; the error says why not ("Invalid symbol: …": a
/// control character, or longer than `max_symbol_length` characters). Any thread.
Result<> check_symbol(std::string_view symbol);

/// `raw` as connect connects it (normalised, then checked), or why it cannot be a symbol: "Symbol cannot be empty"
/// or `check_symbol`'s error. Any thread.
Result<std::string> connectable_symbol(std::string_view raw);

}  // namespace quillmark::app
