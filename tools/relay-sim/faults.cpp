#include "tools/relay-sim/faults.hpp"

#include <array>
#include <string_view>

namespace quillmark::relay_sim {
namespace {

// Every entry is something the viewer must absorb without changing its book, tape or band: it is
// not JSON, has no string "type", names a type it does not know, or lacks a required member. All
// are valid UTF-8, since a text frame that is not would be a protocol error and end the connection.
constexpr std::array<std::string_view, 14> garbage_texts{
    R"(not json at all)",
    R"({"type":"depth","position":0,"operation":1,"side":"bid","price":1.5)",
    R"({"type":"depth","position":0,"operation":1,"side":"bid","price":1.5,"size":100} trailing)",
    R"([{"type":"depth"}])",
    R"({"kind":"depth","position":0})",
    R"({"type":7})",
    R"({"type":"ping"})",
    R"({"type":"luld","data":{"limit_up":1,"limit_down":1}})",
    R"({"type":"Luld"})",
    R"({"type":"depth","position":0,"operation":1,"side":"bid","price":1.5,"size":100.0,"exchange":"ARCA"})",
    R"({"type":"depth","position":0,"operation":1,"side":"bid","price":"1.50","size":100})",
    R"({"type":"trade","price":1.5,"size":100,"exchange":"ARCA"})",
    R"({"type":"rt_volume","total_volume":null,"vwap":1.5})",
    R"({"type":"contract_info","long_name":"GARBAGE","industry":"none"})",
};

}  // namespace

FrameFate FaultPlan::fate() const {
  if (settings_.close_after > 0 && frames_ >= settings_.close_after) {
    return FrameFate::Close;
  }
  if (settings_.stall_after > 0 && frames_ >= settings_.stall_after) {
    return FrameFate::Stall;
  }
  return FrameFate::Send;
}

GarbageFrame FaultPlan::garbage() {
  const auto pick = rng_.below(garbage_texts.size() + 1);
  if (pick == garbage_texts.size()) {
    std::string bytes(static_cast<std::size_t>(rng_.between(1, 32)), '\0');
    for (char& byte : bytes) {
      byte = static_cast<char>(rng_.below(256));
    }
    return {std::move(bytes), true};
  }
  return {std::string(garbage_texts[pick]), false};
}

}  // namespace quillmark::relay_sim
