#pragma once
// Reading whole numbers out of the settings file's JSON, the same way for every key that holds one.

#include <cstdint>
#include <optional>

#include <nlohmann/json.hpp>

namespace quillmark::app {

/// A whole JSON integer in [low, high]; floats such as 100.0 or 1e3 are not integers here.
inline std::optional<std::int64_t> integer_in(const nlohmann::json& value, std::int64_t low, std::int64_t high) {
  if (value.is_number_unsigned()) {
    const auto number = value.get<std::uint64_t>();
    if (number > static_cast<std::uint64_t>(high)) return std::nullopt;
    const auto signed_number = static_cast<std::int64_t>(number);
    return signed_number >= low ? std::optional(signed_number) : std::nullopt;
  }
  if (value.is_number_integer()) {
    const auto number = value.get<std::int64_t>();
    return number >= low && number <= high ? std::optional(number) : std::nullopt;
  }
  return std::nullopt;
}

}  // namespace quillmark::app
