#pragma once
// Looking up a member of a parsed JSON object the one way the settings file and the alerts read them: a member that
// is absent or null means "the default applies".

#include <nlohmann/json.hpp>

namespace quillmark::app::detail {

/// The member `key` of `object`, or null when `object` is no object, or the member is absent or null. Any thread.
template <class Json>
const Json* present_member(const Json& object, const char* key) {
  if (!object.is_object()) return nullptr;
  const auto member = object.find(key);
  return member == object.end() || member->is_null() ? nullptr : &*member;
}

}  // namespace quillmark::app::detail
