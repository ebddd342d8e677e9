/*
 * Keeps a signed running total of print sizes. Each print first passes through `on_time`, so one
 * that crosses the open resets the total before being counted, then gets its aggressor and meets
 * the filter. A reset leaves a flag that `take_reset` hands over once.
 */
#include "app/orderflow/volume_delta.hpp"

#include <algorithm>
#include <utility>

#include "src/new_york_time.hpp"

namespace quillmark::app::orderflow {
namespace {

constexpr std::int64_t ms_per_day = 86'400'000;
constexpr std::int64_t ms_per_hour = 3'600'000;

// Rounds down where C++ division truncates: -1 ms belongs to day -1, not day 0.
std::int64_t floor_div(std::int64_t a, std::int64_t b) { return a / b - ((a % b != 0) && ((a < 0) != (b < 0))); }

// New York's offset from UTC, in ms, at `unix_ms`.
std::int64_t new_york_offset_ms(std::int64_t unix_ms) { return new_york_utc_offset_us(unix_ms * 1000) / 1000; }

}  // namespace

std::int64_t new_york_open_ms(std::int64_t unix_ms) {
  const std::int64_t local = unix_ms + new_york_offset_ms(unix_ms);
  const std::int64_t local_open = floor_div(local, ms_per_day) * ms_per_day + 9 * ms_per_hour + 30 * 60'000;
  // The open's own offset: the same as the day's, as the change happens at 02:00.
  return local_open - new_york_offset_ms(unix_ms);
}

Aggressor VolumeDelta::on_print(std::int64_t unix_ms, Price price, std::int64_t size, PrintSide side) {
  on_time(unix_ms);
  // An unchanged price keeps the direction: after 10, 11, 11 an inside print is still a buyer's.
  // Prints with a known side update it too.
  if (last_price_ && price != *last_price_) last_tick_ = price > *last_price_ ? Aggressor::buyer : Aggressor::seller;
  last_price_ = price;
  const Aggressor aggressor = side == PrintSide::ask   ? Aggressor::buyer
                              : side == PrintSide::bid ? Aggressor::seller
                                                       : last_tick_;
  if (aggressor != Aggressor::none && filter_.admits(size)) {
    const std::int64_t counted = std::clamp<std::int64_t>(size, 0, std::int64_t{1} << 50);
    delta_ += aggressor == Aggressor::buyer ? counted : -counted;
  }
  return aggressor;
}

void VolumeDelta::on_time(std::int64_t unix_ms) {
  if (reset_at_open_ && last_seen_ms_) {
    const std::int64_t open = new_york_open_ms(unix_ms);
    // Needs a look on each side of 09:30, so a first look at 10:00 resets nothing.
    if (*last_seen_ms_ < open && unix_ms >= open) reset();
  }
  // Never moves back, so a late print cannot trigger the same open twice.
  if (!last_seen_ms_ || unix_ms > *last_seen_ms_) last_seen_ms_ = unix_ms;
}

void VolumeDelta::reset() {
  delta_ = 0;
  was_reset_ = true;
}

bool VolumeDelta::take_reset() { return std::exchange(was_reset_, false); }

}  // namespace quillmark::app::orderflow
