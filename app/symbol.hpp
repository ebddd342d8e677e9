#pragma once
// The form in which a ticker symbol is connected and shown.

#include <string>
#include <string_view>

namespace quillmark::app {

/// `raw` with Unicode white space removed from both ends and fully upper-cased ("ß" becomes "SS");
/// invalid UTF-8 sequences become U+FFFD. Any thread.
std::string normalize_symbol(std::string_view raw);

}  // namespace quillmark::app
