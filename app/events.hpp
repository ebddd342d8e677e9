#pragma once
// Events to the page: each payload is serialised once and handed to the shell.

#include <string_view>

#include <nlohmann/json.hpp>

#include "app/app_handle.hpp"

namespace quillmark::app {

/// Serialises `payload` compactly (invalid UTF-8 replaced, never throws) and emits it as `name`.
/// Delivery failures are the shell's and are ignored. Any thread.
inline void emit_event(AppHandle& handle, std::string_view name, const nlohmann::ordered_json& payload) {
  handle.emit(name, payload.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace));
}

}  // namespace quillmark::app
