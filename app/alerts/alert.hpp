#pragma once
// An alert as the user sets it (a price level, the LULD band, large prints, the relay feed's health), and its
// JSON form: the one the page's commands take and return and the settings file keeps.

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "src/result.hpp"

namespace quillmark::app {

/// What an alert watches.
enum class AlertKind : std::uint8_t { price, luld, large_print, feed };

/// Whether an alert goes on firing after its first time.
enum class AlertRepeat : std::uint8_t {
  once,   ///< disabled after it fires
  every,  ///< re-armed by its rule (the hysteresis, a print, the feed coming back)
};

/// Which way a price must cross the level.
enum class PriceDirection : std::uint8_t { up, down, either };

/// The kind's name on the wire: "price", "luld", "large_print", "feed".
[[nodiscard]] std::string_view to_string(AlertKind kind);

/// The lowest and highest price level an alert takes, in dollars (the feed's resolution is $0.0001).
inline constexpr double min_alert_price = 0.0001;
inline constexpr double max_alert_price = 1'000'000'000.0;
/// The distance from the LULD band an alert takes, in percent of the band's limit.
inline constexpr double min_luld_distance_percent = 0.01;
inline constexpr double max_luld_distance_percent = 50.0;
/// How long the feed may be not live before a feed alert fires, in seconds.
inline constexpr std::int64_t min_feed_after_seconds = 1;
inline constexpr std::int64_t max_feed_after_seconds = 3600;
/// The highest alert id: the largest integer a page's number holds exactly.
inline constexpr std::uint64_t max_alert_id = 9'007'199'254'740'991;
/// The most alerts one symbol keeps.
inline constexpr std::size_t max_alerts_per_symbol = 100;

/// One alert. Only the members of its kind mean anything; the others keep their defaults.
struct Alert {
  std::uint64_t id = 0;  ///< unique per symbol; 0 before the back end has given it one
  AlertKind kind = AlertKind::price;
  bool enabled = true;
  AlertRepeat repeat = AlertRepeat::every;
  double price = 0.0;                                 ///< price: the level, min_alert_price..max_alert_price
  PriceDirection direction = PriceDirection::either;  ///< price
  double distance_percent = 1.0;                      ///< luld: within this far of either limit
  std::optional<std::int64_t> min_size;               ///< large_print: none = the tape's large-print rule
  std::int64_t after_seconds = 15;                    ///< feed: not live for longer than this

  bool operator==(const Alert&) const = default;
};

/// Whether `parse_alert` reads an id.
enum class AlertIdRule : std::uint8_t {
  ignored,   ///< a new alert: the back end gives the id
  required,  ///< a stored alert: an id from 1 to max_alert_id
};

/// Reads one alert from its JSON object. Keys: "id" (per `ids`), "kind", "enabled" (default true), "repeat"
/// (default "every"), then the kind's own: "price" (a number, required) and "direction" (required); "distance_percent"
/// (default 1); "min_size" (null or absent: the tape's rule); "after_seconds" (default 15). A null key takes its
/// default; keys of other kinds and unknown keys are ignored. The error names the first bad key and what it must
/// be ("price is not above 0"). Never throws.
[[nodiscard]] Result<Alert> parse_alert(const nlohmann::json& value, AlertIdRule ids) noexcept;

/// The alert's JSON object: "id", "kind", "enabled", "repeat", then its kind's keys in the order above
/// ("min_size" null for the tape's rule).
[[nodiscard]] nlohmann::ordered_json alert_json(const Alert& alert);

/// Every symbol's alerts and the mute switch, as the settings file keeps them.
struct AlertSettings {
  /// Per symbol (as connect normalises it), in the order they were added; symbols without alerts are left out.
  std::map<std::string, std::vector<Alert>, std::less<>> by_symbol;
  bool muted = false;  ///< alerts fire without a sound

  bool operator==(const AlertSettings&) const = default;

  /// The symbol's alerts; empty when it has none.
  [[nodiscard]] const std::vector<Alert>& of(std::string_view symbol) const;

  /// An id for a new alert: one above the highest of any symbol, so that no two symbols' alerts share one
  /// while the ids of the removed highest are the only ones reused; none when that would pass max_alert_id.
  [[nodiscard]] std::optional<std::uint64_t> next_id() const;
};

/// Reads the settings file's "alerts" object: {"ABAT": [alert, …], …}, each key a symbol in the form connect
/// gives it, each alert with its id (unique within its symbol), at most max_alerts_per_symbol a symbol. The error
/// says which rule is broken and where ("alerts of ABAT, entry 2: price is not above 0"). Never throws.
[[nodiscard]] Result<std::map<std::string, std::vector<Alert>, std::less<>>> parse_alert_lists(
    const nlohmann::json& value) noexcept;

/// The settings file's "alerts" object, symbols in order; a symbol without alerts is left out.
[[nodiscard]] nlohmann::ordered_json alert_lists_json(const AlertSettings& alerts);

}  // namespace quillmark::app
