/*
 * Keeps the bounded log of notifications and turns entries into JSON, with one payload builder for
 * both a single event and the whole log.
 */
#include "app/alerts/alert_log.hpp"

#include <utility>

namespace quillmark::app {

void keep_in_log(AlertLog& log, AlertLogEntry entry) {
  log.push_back(std::move(entry));
  while (log.size() > alert_log_capacity) log.pop_front();
}

nlohmann::ordered_json alert_event_json(const AlertLogEntry& entry) {
  const AlertFiring& firing = entry.firing;
  nlohmann::ordered_json out{{"id", firing.id},     {"symbol", entry.symbol}, {"kind", to_string(firing.kind)},
                             {"text", firing.text}, {"time", firing.time_ms}, {"repeats", firing.repeats}};
  // Written only when true, so a reader has to take a missing key as false.
  if (entry.replayed) out["replayed"] = true;
  return out;
}

nlohmann::ordered_json alert_log_json(const AlertLog& log) {
  nlohmann::ordered_json out = nlohmann::ordered_json::array();
  for (const auto& entry : log) out.push_back(alert_event_json(entry));
  return out;
}

}  // namespace quillmark::app
