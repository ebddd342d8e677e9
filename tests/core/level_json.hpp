#pragma once
// The JSON form of an aggregated level, for tests that build or read depth-update payloads with
// nlohmann::json: the keys, in their order, that app/connection/depth_publisher.cpp writes by hand.

#include <nlohmann/json.hpp>

#include "src/book.hpp"

namespace quillmark {

/// {"price":…, "total_size":…, "exchanges":[["ARCA",300],…]}, keys in that order, then
/// "more":{"venues":…,"size":…} only when venues were summed.
inline void to_json(nlohmann::ordered_json& out, const AggregatedLevel& level) {
  auto exchanges = nlohmann::ordered_json::array();
  for (const auto& [venue, size] : level.exchanges) {
    exchanges.push_back(nlohmann::ordered_json::array({venue, size}));
  }
  out = nlohmann::ordered_json::object();
  out["price"] = level.price;
  out["total_size"] = level.total_size;
  out["exchanges"] = std::move(exchanges);
  if (level.more_venues != 0) {
    out["more"] = nlohmann::ordered_json{{"venues", level.more_venues}, {"size", level.more_size}};
  }
}

}  // namespace quillmark
