#pragma once
// The form in which a ticker symbol is connected and shown.

#include <optional>
#include <string>
#include <string_view>

namespace quillmark::app {

/// `raw` with Unicode white space removed from both ends and fully upper-cased ("ß" becomes "SS");
/// invalid UTF-8 sequences become U+FFFD. Any thread.
std::string normalize_symbol(std::string_view raw);

/// Longest symbol, in characters, that `connect` accepts.
inline constexpr int max_symbol_length = 12;

/// Why a normalised, non-empty symbol cannot be connected ("Invalid symbol: …": a control character, or
/// longer than `max_symbol_length` characters), or nullopt. Any thread.
std::optional<std::string> symbol_error(std::string_view symbol);

}  // namespace quillmark::app
