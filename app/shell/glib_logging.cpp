// GLib, GTK and WebKit messages, written through the process's logger with their log domain as module path.

#include <glib.h>

#include <string>

#include "src/log.hpp"
#include "app/shell/shell.hpp"

namespace quillmark::app::shell {
namespace {

spdlog::level::level_enum level_of(GLogLevelFlags flags) {
  if (flags & (G_LOG_LEVEL_ERROR | G_LOG_LEVEL_CRITICAL)) return spdlog::level::err;
  if (flags & G_LOG_LEVEL_WARNING) return spdlog::level::warn;
  if (flags & G_LOG_LEVEL_MESSAGE) return spdlog::level::info;
  // GLib keeps g_info and g_debug quiet unless asked; so does the INFO threshold here.

  return spdlog::level::debug;
}

GLogWriterOutput write_record(GLogLevelFlags flags, const GLogField* fields, gsize count, gpointer) {
  const auto level = level_of(flags);
  std::string domain;
  std::string message;
  for (gsize i = 0; i < count; ++i) {
    const std::string_view key = fields[i].key;
    if (key != "GLIB_DOMAIN" && key != "MESSAGE") continue;
    const auto* text = static_cast<const char*>(fields[i].value);
    std::string value =
        fields[i].length < 0 ? std::string(text) : std::string(text, static_cast<std::size_t>(fields[i].length));
    (key == "MESSAGE" ? message : domain) = std::move(value);
  }
  // Domain-less messages come from GLib itself or from the program's own g_message calls.
  const auto logger = log::module(domain.empty() ? "glib" : domain);
  logger->log(level, "{}", message);
  if (flags & G_LOG_FLAG_FATAL) logger->flush();
  return G_LOG_WRITER_HANDLED;
}

}  // namespace

void route_glib_logging() { g_log_set_writer_func(write_record, nullptr, nullptr); }

}  // namespace quillmark::app::shell
