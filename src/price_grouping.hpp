#pragma once
// Price grouping: the ladder and the chart show levels gathered into groups of several ticks. Prices are
// whole units of $0.0001 (`grouping_key`), so no group is ever chosen by binary floating point.

#include <array>
#include <string>
#include <string_view>
#include <cstdint>

#include "src/book.hpp"

namespace quillmark {

/// Price units in one dollar.
inline constexpr std::int64_t units_per_dollar = 10'000;

/// The grouping steps offered, as multiples of the tick; 1 is no grouping.
inline constexpr std::array<std::int64_t, 7> grouping_multipliers{1, 2, 5, 10, 25, 50, 100};

/// The offered steps as a list in words, the last joined by `last_joiner`: "1, 2, 5, 10, 25, 50 or 100" for " or ".
/// Any thread.
[[nodiscard]] std::string grouping_multipliers_text(std::string_view last_joiner);

/// Whether `multiplier` is one of `grouping_multipliers`.
[[nodiscard]] bool is_grouping_multiplier(std::int64_t multiplier);

/// The tick at a price: $0.01 at or above $1, $0.0001 below.
[[nodiscard]] std::int64_t tick_units(std::int64_t price);

/// The group a level at `price` belongs to with groups of `multiplier` ticks (the tick at that price): a bid
/// goes to the group at or below its price, an ask to the group at or above it, so a group never claims a
/// better price than its orders. A multiplier of 1 keeps every price as it is (half pennies included).
/// Saturates at the int64 limits instead of overflowing.
[[nodiscard]] std::int64_t group_price(Side side, std::int64_t price, std::int64_t multiplier);

}  // namespace quillmark
