#pragma once
// How the ladder shows the order flow and how the cumulative volume delta counts: kept in the settings file after
// the alerts. All columns are off by default, so the ladder reads as it always did until a trader turns them on.

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "src/result.hpp"

namespace quillmark::app {

/// The ladder's order-flow columns, in the order the page names them.
enum class LadderColumn : std::uint8_t { traded, flow, session };

/// Every column's name: "traded", "flow" (stacked minus pulled) and "session".
inline constexpr std::array<std::string_view, 3> ladder_column_names{"traded", "flow", "session"};

/// The order-flow settings; a missing or null key in the file gives the default.
struct OrderFlowSettings {
  bool traded = false;          ///< the "Traded" column: volume printed at each price in the window
  bool flow = false;            ///< the "±" column: stacked minus pulled in the window
  bool session = false;         ///< the "Session" column: volume printed at each price since the connection opened
  int window_seconds = 5;       ///< the columns' rolling window, 1-60 s
  std::int64_t min_change = 0;  ///< "±" figures smaller than this many shares are not shown
  std::optional<std::int64_t> cvd_min_size{};  ///< the delta counts prints of at least this size
  std::optional<std::int64_t> cvd_max_size{};  ///< and of at most this size
  bool cvd_reset_at_open = false;              ///< the delta starts again at 09:30 New York time

  /// Whether the column is shown.
  [[nodiscard]] bool shows(LadderColumn column) const;
  /// Whether any column is shown.
  [[nodiscard]] bool any_column() const { return traded || flow || session; }
  /// The shown columns' names, in the order of `ladder_column_names`.
  [[nodiscard]] std::vector<std::string> column_names() const;
  bool operator==(const OrderFlowSettings&) const = default;
};

/// The shown columns as a JSON array of names.
[[nodiscard]] nlohmann::ordered_json ladder_columns_json(const OrderFlowSettings& settings);

/// The settings of a list of column names; an error names the first unknown or non-text entry.
[[nodiscard]] Result<OrderFlowSettings> with_columns(OrderFlowSettings settings, const nlohmann::json& names);

/// The refusal of a window outside 1-60 s; none when it is inside.
[[nodiscard]] std::optional<std::string> window_refusal(std::int64_t seconds);
/// The refusal of a size filter whose minimum is above its maximum (or below 0); none when it is usable.
[[nodiscard]] std::optional<std::string> filter_refusal(std::optional<std::int64_t> min_size,
                                                        std::optional<std::int64_t> max_size);

/// Reads the order-flow keys of a settings file's top-level object: "ladder_columns" (an array of distinct names),
/// "flow_window_seconds" (1-60), "flow_min_change" (0 up), "cvd_min_size" and "cvd_max_size" (0 up or null, the
/// minimum not above the maximum), "cvd_reset_at_open" (true or false). An error names the key and its rule.
[[nodiscard]] Result<OrderFlowSettings> read_order_flow_settings(const nlohmann::json& file);

/// Writes the order-flow keys into a settings file's record, in the order `read_order_flow_settings` lists them.
void write_order_flow_settings(nlohmann::ordered_json& record, const OrderFlowSettings& settings);

}  // namespace quillmark::app
