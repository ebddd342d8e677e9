/*
 * Converts the order-flow settings to and from JSON and holds the range rules that commands and
 * file reading share. Columns are matched by position: entry i of `ladder_column_names` belongs to
 * the enumerator with value i, which both the name listing and the parsing rely on. Reading starts
 * from the defaults, applies one key at a time and returns at the first error, so a caller gets
 * complete settings or none.
 */
#include "app/orderflow/orderflow_settings.hpp"

#include <limits>

#include <fmt/format.h>

#include "app/detail/json_integer.hpp"

namespace quillmark::app {
namespace {

// The upper bound given to `integer_in` for share counts, whose only rule is 0 or more.
constexpr auto no_limit = std::numeric_limits<std::int64_t>::max();

// The writable twin of `shows`: a new column needs a case in both, or it would fall through to
// `session`.
bool& column_flag(OrderFlowSettings& settings, LadderColumn column) {
  switch (column) {
    case LadderColumn::traded: return settings.traded;
    case LadderColumn::flow: return settings.flow;
    case LadderColumn::session: break;
  }
  return settings.session;
}

}  // namespace

bool OrderFlowSettings::shows(LadderColumn column) const {
  switch (column) {
    case LadderColumn::traded: return traded;
    case LadderColumn::flow: return flow;
    case LadderColumn::session: break;
  }
  return session;
}

std::vector<std::string> OrderFlowSettings::column_names() const {
  std::vector<std::string> names;
  // The cast holds only while the names stand in the enumerators' order; reordering one list alone
  // would show the wrong column.
  for (std::size_t i = 0; i < ladder_column_names.size(); ++i) {
    if (shows(static_cast<LadderColumn>(i))) names.emplace_back(ladder_column_names[i]);
  }
  return names;
}

nlohmann::ordered_json ladder_columns_json(const OrderFlowSettings& settings) {
  nlohmann::ordered_json names = nlohmann::ordered_json::array();
  for (auto& name : settings.column_names()) names.push_back(std::move(name));
  return names;
}

// Takes the settings by value, so the fields other than the flags carry over and an error leaves
// the caller's copy as it was. The list replaces the earlier choice: ["flow"] turns the other two
// off, and an empty list hides all three. A repeated name just sets its flag again.
Result<OrderFlowSettings> with_columns(OrderFlowSettings settings, const nlohmann::json& names) {
  if (!names.is_array()) return fail("The columns must be a list of \"traded\", \"flow\" and \"session\"");
  settings.traded = settings.flow = settings.session = false;
  for (const auto& name : names) {
    // The JSON form, kept for the error, can show an entry of any type: a number 7 reads as 7, a
    // text keeps its quotes.
    const std::string text = name.dump();
    bool known = false;
    for (std::size_t i = 0; i < ladder_column_names.size(); ++i) {
      // The type test comes first because `get<std::string>` throws on a value that is not text.
      if (name.is_string() && name.get<std::string>() == ladder_column_names[i]) {
        column_flag(settings, static_cast<LadderColumn>(i)) = known = true;
      }
    }
    if (!known)
      return fail(fmt::format("There is no ladder column {}: choose \"traded\", \"flow\" or \"session\"", text));
  }
  return settings;
}

std::optional<std::string> window_refusal(std::int64_t seconds) {
  if (seconds >= 1 && seconds <= 60) return std::nullopt;
  return fmt::format("A window of {} s cannot be used: choose 1 to 60 seconds", seconds);
}

std::optional<std::string> filter_refusal(std::optional<std::int64_t> min_size, std::optional<std::int64_t> max_size) {
  // Runs before the comparison, so a negative bound gets its own message even when the other is
  // absent.
  if ((min_size && *min_size < 0) || (max_size && *max_size < 0)) return "A print size cannot be below 0 shares";
  // Equal bounds pass: 100 and 100 counts prints of exactly 100 shares, while 500 and 100 is
  // refused.
  if (min_size && max_size && *min_size > *max_size) {
    return fmt::format("The minimum size {} is above the maximum size {}", *min_size, *max_size);
  }
  return std::nullopt;
}

Result<OrderFlowSettings> read_order_flow_settings(const nlohmann::json& file) {
  OrderFlowSettings settings;
  // Gives null for a missing key and for a null one, so both keep the default. The pointer refers
  // into `file` and is used only while that is alive.
  const auto present = [&](const char* key) -> const nlohmann::json* {
    const auto member = file.find(key);
    return member == file.end() || member->is_null() ? nullptr : &*member;
  };
  if (const auto* columns = present("ladder_columns")) {
    // `with_columns` tolerates repeats, so the lengths are compared: ["flow", "flow"] has 2
    // entries but yields 1 name, and is refused.
    auto read = with_columns(settings, *columns);
    // Each name once: a list that names one twice was not written by this program.
    if (!read || columns->size() != read->column_names().size()) {
      return fail("ladder_columns is not a list of distinct names among \"traded\", \"flow\" and \"session\"");
    }
    settings = *read;
  }
  if (const auto* window = present("flow_window_seconds")) {
    const auto seconds = integer_in(*window, 1, 60);
    if (!seconds) return fail("flow_window_seconds is not a whole number from 1 to 60");
    settings.window_seconds = static_cast<int>(*seconds);
  }
  if (const auto* change = present("flow_min_change")) {
    const auto shares = integer_in(*change, 0, no_limit);
    if (!shares) return fail("flow_min_change is not a whole number from 0 up");
    settings.min_change = *shares;
  }
  // Pairs each key with its member pointer, so both bounds go through the same check and the error
  // names the right key.
  for (const auto& [key, field] : {std::pair{"cvd_min_size", &OrderFlowSettings::cvd_min_size},
                                   std::pair{"cvd_max_size", &OrderFlowSettings::cvd_max_size}}) {
    if (const auto* size = present(key)) {
      const auto shares = integer_in(*size, 0, no_limit);
      if (!shares) return fail(fmt::format("{} is not a whole number from 0 up", key));
      settings.*field = *shares;
    }
  }
  // Waits until both bounds are read, as neither can be judged alone. Negative values were refused
  // above, which leaves only a minimum over the maximum.
  if (filter_refusal(settings.cvd_min_size, settings.cvd_max_size)) {
    return fail("cvd_min_size is above cvd_max_size");
  }
  if (const auto* reset = present("cvd_reset_at_open")) {
    if (!reset->is_boolean()) return fail("cvd_reset_at_open is not true or false");
    settings.cvd_reset_at_open = reset->get<bool>();
  }
  return settings;
}

void write_order_flow_settings(nlohmann::ordered_json& record, const OrderFlowSettings& settings) {
  using json = nlohmann::ordered_json;
  // An absent bound is written as null, which the reader takes as no bound, so it survives a round
  // trip.
  const auto size_or_null = [](const std::optional<std::int64_t>& size) { return size ? json(*size) : json(nullptr); };
  record["ladder_columns"] = ladder_columns_json(settings);
  record["flow_window_seconds"] = settings.window_seconds;
  record["flow_min_change"] = settings.min_change;
  record["cvd_min_size"] = size_or_null(settings.cvd_min_size);
  record["cvd_max_size"] = size_or_null(settings.cvd_max_size);
  record["cvd_reset_at_open"] = settings.cvd_reset_at_open;
}

}  // namespace quillmark::app
