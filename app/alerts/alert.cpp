/*
 * Turns alerts into JSON and back, checking members as they are read. Reading goes through
 * read_alert, which takes the id, the kind, the shared switches and then the options of that kind,
 * and stops at the first failure with its message. parse_alert reads a single alert that way and
 * parse_alert_lists a whole map of them, both turning exceptions into errors. Writing goes through
 * alert_json, which puts out just the members of the alert's kind, in the key order the page and
 * the settings file see.
 */
#include "app/alerts/alert.hpp"

#include <cmath>
#include <limits>
#include <set>

#include <fmt/format.h>

#include "app/detail/json_integer.hpp"
#include "app/detail/json_lookup.hpp"
#include "app/symbol.hpp"

namespace quillmark::app {
namespace {

using json = nlohmann::json;

const char* repeat_name(AlertRepeat repeat) { return repeat == AlertRepeat::once ? "once" : "every"; }

const char* direction_name(PriceDirection direction) {
  switch (direction) {
    case PriceDirection::up: return "up";
    case PriceDirection::down: return "down";
    case PriceDirection::either: return "either";
  }
  // Reached only if the enum holds a value outside its enumerators.
  return "either";
}

/// The member `key`, or none when it is absent or null (the default applies).
const json* present(const json& object, const char* key) { return detail::present_member(object, key); }

/// A finite JSON number.
std::optional<double> number_of(const json& value) {
  if (!value.is_number()) return std::nullopt;
  const double number = value.get<double>();
  // A json value built in code can hold NaN, which would pass range checks written as "below the
  // least or above the most", because both comparisons are false for it.
  return std::isfinite(number) ? std::optional(number) : std::nullopt;
}

/// The alert's kind, the one member every alert has.
Result<AlertKind> read_kind(const json& value) {
  const auto* kind = present(value, "kind");
  // A missing kind and one that is not a string both become an empty name, which matches nothing
  // below and ends in the same error. The view points into `value`, so no text is copied.
  const std::string_view name =
      kind && kind->is_string() ? std::string_view(kind->get_ref<const std::string&>()) : std::string_view();
  // Comparing with to_string keeps reading and writing on one spelling. A new kind has to be added
  // to this list and to the error text, or it can be written but not read back.
  for (const AlertKind each : {AlertKind::price, AlertKind::luld, AlertKind::large_print, AlertKind::feed}) {
    if (name == to_string(each)) return each;
  }
  return fail("kind is not one of price, luld, large_print, feed");
}

/// The members every kind may have: whether it is on, and whether it fires once or every time.
Result<> read_switches(const json& value, Alert& alert) {
  if (const auto* enabled = present(value, "enabled")) {
    if (!enabled->is_boolean()) return fail("enabled is not true or false");
    alert.enabled = enabled->get<bool>();
  }
  if (const auto* repeat = present(value, "repeat")) {
    // Comparing a json value with a string is simply false for a number or an object, so a wrong
    // type ends in the error below instead of throwing.
    if (*repeat == "once") {
      alert.repeat = AlertRepeat::once;
    } else if (*repeat == "every") {
      alert.repeat = AlertRepeat::every;
    } else {
      return fail("repeat is not once or every");
    }
  }
  return {};
}

/// A price alert's level and direction.
Result<> read_price_level(const json& value, Alert& alert) {
  const auto* price = present(value, "price");
  const auto number = price ? number_of(*price) : std::nullopt;
  if (!number) return fail("price is not a number");
  // Zero and negative levels get the plainer message. A level such as 0.00005 passes here and is
  // refused by the range check that follows.
  if (*number <= 0.0) return fail("price is not above 0");
  if (*number < min_alert_price || *number > max_alert_price) {
    return fail(fmt::format("price is not from {} to {}", min_alert_price, max_alert_price));
  }
  alert.price = *number;
  const auto* direction = present(value, "direction");
  // Unlike the other optional-looking members, a missing direction falls through to the error,
  // although the struct has a default for it.
  if (direction && *direction == "up") {
    alert.direction = PriceDirection::up;
  } else if (direction && *direction == "down") {
    alert.direction = PriceDirection::down;
  } else if (direction && *direction == "either") {
    alert.direction = PriceDirection::either;
  } else {
    return fail("direction is not up, down or either");
  }
  return {};
}

/// The members of the other kinds, each optional with its default.
Result<> read_kind_options(const json& value, Alert& alert) {
  // Only the members of the alert's own kind are looked at, so a luld alert that also carries a
  // negative "price" still reads well.
  switch (alert.kind) {
    case AlertKind::price: return read_price_level(value, alert);
    case AlertKind::luld:
      if (const auto* distance = present(value, "distance_percent")) {
        const auto number = number_of(*distance);
        // Both bounds are allowed: 0.01 and 50 pass, 0.009 and 50.1 do not.
        if (!number || *number < min_luld_distance_percent || *number > max_luld_distance_percent) {
          return fail(fmt::format("distance_percent is not a number from {} to {}", min_luld_distance_percent,
                                  max_luld_distance_percent));
        }
        alert.distance_percent = *number;
      }
      return {};
    case AlertKind::large_print:
      if (const auto* size = present(value, "min_size")) {
        // Null leaves min_size empty just as an absent key does, so the null that alert_json
        // writes for an empty min_size reads back as empty.
        const auto number = integer_in(*size, 1, std::numeric_limits<std::int64_t>::max());
        if (!number) return fail("min_size is not null or a whole number from 1 up");
        alert.min_size = *number;
      }
      return {};
    case AlertKind::feed:
      if (const auto* after = present(value, "after_seconds")) {
        const auto number = integer_in(*after, min_feed_after_seconds, max_feed_after_seconds);
        if (!number) {
          return fail(fmt::format("after_seconds is not a whole number from {} to {}", min_feed_after_seconds,
                                  max_feed_after_seconds));
        }
        alert.after_seconds = *number;
      }
      return {};
  }
  return {};
}

// The order of the steps decides which error is reported when several members are wrong: {"kind":
// "x", "enabled": 1} is refused for its kind. It may throw when memory runs out, so callers need a
// catch.
Result<Alert> read_alert(const json& value, AlertIdRule ids) {
  if (!value.is_object()) return fail("the alert is not a JSON object");
  Alert alert;
  // When ids are ignored, the alert keeps id 0 even if the JSON carries an "id".
  if (ids == AlertIdRule::required) {
    const auto* id = present(value, "id");
    const auto number = id ? integer_in(*id, 1, static_cast<std::int64_t>(max_alert_id)) : std::nullopt;
    if (!number) return fail(fmt::format("id is not a whole number from 1 to {}", max_alert_id));
    alert.id = static_cast<std::uint64_t>(*number);
  }
  auto kind = read_kind(value);
  if (!kind) return kind.error();
  // Has to be set before read_kind_options, which chooses its checks by alert.kind.
  alert.kind = *kind;
  if (auto switches = read_switches(value, alert); !switches) return switches.error();
  if (auto options = read_kind_options(value, alert); !options) return options.error();
  return alert;
}

/// Whether `key` is a symbol as connect gives it: normalised, not empty, and one connect accepts.
bool is_symbol_key(const std::string& key) {
  const auto connectable = connectable_symbol(key);
  // The key must already equal its normalised form. "abat" normalises to "ABAT" and is refused,
  // since lookups use the normalised symbol and would miss a list kept under the other spelling.
  return connectable && *connectable == key;
}

}  // namespace

std::string_view to_string(AlertKind kind) {
  switch (kind) {
    case AlertKind::price: return "price";
    case AlertKind::luld: return "luld";
    case AlertKind::large_print: return "large_print";
    case AlertKind::feed: return "feed";
  }
  return "price";
}

Result<Alert> parse_alert(const nlohmann::json& value, AlertIdRule ids) noexcept {
  try {
    return read_alert(value, ids);
  } catch (...) {  // out of memory
    return fail("there was not enough memory to read the alert");
  }
}

nlohmann::ordered_json alert_json(const Alert& alert) {
  // ordered_json keeps keys in the order they are inserted, so the order of these assignments is
  // the order on the wire.
  nlohmann::ordered_json out = nlohmann::ordered_json::object();
  out["id"] = alert.id;
  out["kind"] = to_string(alert.kind);
  out["enabled"] = alert.enabled;
  out["repeat"] = repeat_name(alert.repeat);
  switch (alert.kind) {
    case AlertKind::price:
      out["price"] = alert.price;
      out["direction"] = direction_name(alert.direction);
      break;
    case AlertKind::luld: out["distance_percent"] = alert.distance_percent; break;
    case AlertKind::large_print:
      out["min_size"] = alert.min_size ? nlohmann::ordered_json(*alert.min_size) : nlohmann::ordered_json(nullptr);
      break;
    case AlertKind::feed: out["after_seconds"] = alert.after_seconds; break;
  }
  return out;
}

const std::vector<Alert>& AlertSettings::of(std::string_view symbol) const {
  // The method returns a reference, so a symbol without alerts needs an empty list that outlives
  // the call. For a found symbol the reference points into by_symbol and holds only as long as
  // that entry stays.
  static const std::vector<Alert> none;
  const auto found = by_symbol.find(symbol);
  return found == by_symbol.end() ? none : found->second;
}

std::optional<std::uint64_t> AlertSettings::next_id() const {
  std::uint64_t highest = 0;
  for (const auto& [symbol, alerts] : by_symbol) {
    for (const auto& alert : alerts) highest = std::max(highest, alert.id);
  }
  // With ids 3 and 7 under one symbol and 5 under another the result is 8, and 6 once 7 is
  // removed. Without alerts it is 1. The limit is tested before adding, so no id above
  // max_alert_id is handed out.
  if (highest >= max_alert_id) return std::nullopt;
  return highest + 1;
}

Result<std::map<std::string, std::vector<Alert>, std::less<>>> parse_alert_lists(const nlohmann::json& value) noexcept {
  try {
    if (!value.is_object()) return fail("alerts is not an object of symbols' alert lists");
    std::map<std::string, std::vector<Alert>, std::less<>> lists;
    for (const auto& [symbol, entries] : value.items()) {
      if (!is_symbol_key(symbol)) {
        return fail(
            fmt::format("alerts has a key that is not a symbol as connect gives it (upper case, 1 to {} characters)",
                        max_symbol_length));
      }
      if (!entries.is_array()) return fail("alerts of " + symbol + " is not a list");
      // Checked before the entries are read, so an overlong list costs no parsing.
      if (entries.size() > max_alerts_per_symbol) {
        return fail(fmt::format("alerts of {} has more than {} entries", symbol, max_alerts_per_symbol));
      }
      std::vector<Alert> alerts;
      std::set<std::uint64_t> ids;
      for (std::size_t i = 0; i < entries.size(); ++i) {
        auto alert = read_alert(entries[i], AlertIdRule::required);
        if (!alert) return fail(fmt::format("alerts of {}, entry {}: {}", symbol, i + 1, alert.error().message));
        // insert reports false for an id already seen. The set starts empty for each symbol, so
        // two symbols may hold the same id.
        if (!ids.insert(alert->id).second) {
          return fail(fmt::format("alerts of {}, entry {}: id {} appears twice", symbol, i + 1, alert->id));
        }
        alerts.push_back(*alert);
      }
      // A symbol with an empty list is dropped, which makes it equal to one that is absent when
      // settings are compared.
      if (!alerts.empty()) lists.emplace(symbol, std::move(alerts));
    }
    return lists;
  } catch (...) {  // out of memory
    return fail("there was not enough memory to read the alerts");
  }
}

nlohmann::ordered_json alert_lists_json(const AlertSettings& alerts) {
  nlohmann::ordered_json out = nlohmann::ordered_json::object();
  for (const auto& [symbol, list] : alerts.by_symbol) {
    if (list.empty()) continue;
    // The reference stays good while the list is filled because `out` gains no further key until
    // the next round.
    auto& entries = out[symbol] = nlohmann::ordered_json::array();
    for (const auto& alert : list) entries.push_back(alert_json(alert));
  }
  return out;
}

}  // namespace quillmark::app
