/*
 * Rounds integer prices onto a grid of several ticks, bids down and asks up, and gives the
 * permitted multipliers as text and as a check. Rounding does not itself consult that list.
 */
#include "src/price_grouping.hpp"

#include <algorithm>
#include <limits>

namespace quillmark {
namespace {

// Wide enough that rounding up next to the int64 limit cannot overflow (a GCC and Clang extension).
__extension__ using Wide = __int128;

}  // namespace

std::string grouping_multipliers_text(std::string_view last_joiner) {
  std::string text;
  for (std::size_t i = 0; i < grouping_multipliers.size(); ++i) {
    if (i > 0) text += i + 1 == grouping_multipliers.size() ? last_joiner : std::string_view(", ");
    text += std::to_string(grouping_multipliers[i]);
  }
  return text;
}

bool is_grouping_multiplier(std::int64_t multiplier) {
  return std::find(grouping_multipliers.begin(), grouping_multipliers.end(), multiplier) != grouping_multipliers.end();
}

std::int64_t tick_units(std::int64_t price) { return price >= units_per_dollar ? 100 : 1; }

std::int64_t group_price(Side side, std::int64_t price, std::int64_t multiplier) {
  if (multiplier <= 1) return price;
  // Floor division, for negative prices too.
  const Wide step = static_cast<Wide>(tick_units(price)) * multiplier;
  Wide floor = price / step * step;
  // Integer division truncates toward zero, so a negative price off the grid comes out one step
  // too high: -150 with step 100 gives -100, corrected here to -200.
  if (floor > price) floor -= step;
  // With multiplier 5 at 123,456 the step is 500: a bid goes to 123,000, an ask to 123,500.
  const Wide grouped = side == Side::Bid || floor == price ? floor : floor + step;
  constexpr auto high = std::numeric_limits<std::int64_t>::max();
  constexpr auto low = std::numeric_limits<std::int64_t>::min();
  return static_cast<std::int64_t>(std::clamp<Wide>(grouped, low, high));
}

}  // namespace quillmark
