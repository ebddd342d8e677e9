#include "src/log.hpp"

#include <string>

#include <spdlog/spdlog.h>

namespace quillmark::log {

std::shared_ptr<spdlog::logger> module(std::string_view module_path) {
  const std::string name(module_path);
  if (auto existing = spdlog::get(name)) return existing;
  auto logger = spdlog::default_logger()->clone(name);
  try {
    spdlog::register_logger(logger);
  } catch (const spdlog::spdlog_ex&) {
    // Another thread registered it first.
    if (auto existing = spdlog::get(name)) return existing;
  }
  return logger;
}

}  // namespace quillmark::log
