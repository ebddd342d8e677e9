/*
 * Hands out one named logger per module, created on first use from the default logger, and makes
 * text fit for a single log line.
 */
#include "src/log.hpp"

#include <string>

#include <spdlog/spdlog.h>

namespace quillmark::log {

std::shared_ptr<spdlog::logger> module(std::string_view module_path) {
  const std::string name(module_path);
  if (auto existing = spdlog::get(name)) return existing;
  // The clone shares the default logger's sinks and copies its level as they are at this moment.
  auto logger = spdlog::default_logger()->clone(name);
  try {
    spdlog::register_logger(logger);
  } catch (const spdlog::spdlog_ex&) {
    // Another thread registered it first.
    if (auto existing = spdlog::get(name)) return existing;
  }
  return logger;
}

std::string escape(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (const char c : text) {
    // Unsigned, so UTF-8 bytes from 0x80 up are not taken for negative control codes; they pass
    // unchanged, while 0x1b becomes \x1b.
    const auto byte = static_cast<unsigned char>(c);
    switch (c) {
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      default:
        if (byte < 0x20 || byte == 0x7f) {
          static constexpr char hex[] = "0123456789abcdef";
          out += "\\x";
          out += hex[byte >> 4];
          out += hex[byte & 0xf];
        } else {
          out += c;
        }
    }
  }
  return out;
}

}  // namespace quillmark::log
