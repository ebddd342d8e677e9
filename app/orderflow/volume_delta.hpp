#pragma once
// The cumulative volume delta: bought minus sold volume of the prints, each print's aggressor taken from its
// side against the quotes (`PrintSide`), a print that shows neither by the tick rule against the print before it,
// counting only prints within a size filter, and reset at connect, by the user and, when asked, at the open
// (09:30 New York time). Time is an input. Not thread-safe.

#include <cstdint>
#include <optional>

#include "app/orderflow/attribution.hpp"

namespace quillmark::app::orderflow {

/// The prints the delta counts: sizes from `min_size` to `max_size`, both included; none: no bound.
struct SizeFilter {
  std::optional<std::int64_t> min_size{};
  std::optional<std::int64_t> max_size{};

  /// Whether a print of `size` counts.
  [[nodiscard]] bool admits(std::int64_t size) const {
    return (!min_size || size >= *min_size) && (!max_size || size <= *max_size);
  }
  bool operator==(const SizeFilter&) const = default;
};

/// Milliseconds since the Unix epoch of 09:30 New York time on the New York date of `unix_ms` (US daylight
/// saving time: from the second Sunday of March to the first Sunday of November, 02:00 local).
[[nodiscard]] std::int64_t new_york_open_ms(std::int64_t unix_ms);

/// How one print moved the delta.
enum class Aggressor : std::int8_t { seller = -1, none = 0, buyer = 1 };

/// The running delta of one connection.
class VolumeDelta {
 public:
  explicit VolumeDelta(SizeFilter filter = {}, bool reset_at_open = false)
      : filter_(filter), reset_at_open_(reset_at_open) {}

  /// The print filter from the next print on (the delta so far stays).
  void set_filter(SizeFilter filter) { filter_ = filter; }
  /// Whether the delta starts again at 09:30 New York time.
  void set_reset_at_open(bool reset) { reset_at_open_ = reset; }

  /// One print at `unix_ms`: its aggressor (by `side`, or the tick rule when inside), counted when the filter
  /// admits its size. Returns the aggressor whether or not it was counted.
  Aggressor on_print(std::int64_t unix_ms, Price price, std::int64_t size, PrintSide side);
  /// Looks at the clock: starts again when the open has passed since the last look (with `reset_at_open`).
  void on_time(std::int64_t unix_ms);
  /// Starts again from 0 (the user's "Reset"); the next `take_reset` says so.
  void reset();

  [[nodiscard]] std::int64_t value() const { return delta_; }
  /// Whether the delta started again since the last call (by the user or at the open); clears it.
  [[nodiscard]] bool take_reset();
  [[nodiscard]] const SizeFilter& filter() const { return filter_; }
  [[nodiscard]] bool reset_at_open() const { return reset_at_open_; }

 private:
  SizeFilter filter_;
  bool reset_at_open_ = false;
  std::int64_t delta_ = 0;
  std::optional<Price> last_price_;
  Aggressor last_tick_ = Aggressor::none;  // the direction of the last price change
  std::optional<std::int64_t> last_seen_ms_;
  bool was_reset_ = false;
};

}  // namespace quillmark::app::orderflow
