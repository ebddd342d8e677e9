#include "app/orderflow/volume_delta.hpp"

#include <algorithm>
#include <utility>

namespace quillmark::app::orderflow {
namespace {

constexpr std::int64_t ms_per_day = 86'400'000;
constexpr std::int64_t ms_per_hour = 3'600'000;

// Days since 1970-01-01 of a proleptic Gregorian date (H. Hinnant's days_from_civil).
std::int64_t days_from_civil(std::int64_t y, unsigned m, unsigned d) {
  y -= m <= 2;
  const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
  const auto yoe = static_cast<unsigned>(y - era * 400);
  const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + static_cast<std::int64_t>(doe) - 719468;
}

// The year of a day count.
std::int64_t year_of(std::int64_t days) {
  days += 719468;
  const std::int64_t era = (days >= 0 ? days : days - 146096) / 146097;
  const auto doe = static_cast<unsigned>(days - era * 146097);
  const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const unsigned mp = (5 * doy + 2) / 153;
  const unsigned m = mp < 10 ? mp + 3 : mp - 9;
  return static_cast<std::int64_t>(yoe) + era * 400 + (m <= 2);
}

// The day count of the n-th (1-based) Sunday of a month.
std::int64_t nth_sunday(std::int64_t year, unsigned month, int n) {
  const std::int64_t first = days_from_civil(year, month, 1);
  const std::int64_t weekday = ((first % 7) + 11) % 7;  // 0 Sunday; 1970-01-01 was a Thursday
  return first + (7 - weekday) % 7 + 7 * (n - 1);
}

std::int64_t floor_div(std::int64_t a, std::int64_t b) { return a / b - ((a % b != 0) && ((a < 0) != (b < 0))); }

// New York's offset from UTC, in ms, at `unix_ms`.
std::int64_t new_york_offset_ms(std::int64_t unix_ms) {
  const std::int64_t year = year_of(floor_div(unix_ms, ms_per_day));
  // 02:00 EST is 07:00 UTC; 02:00 EDT is 06:00 UTC.
  const std::int64_t dst_start = nth_sunday(year, 3, 2) * ms_per_day + 7 * ms_per_hour;
  const std::int64_t dst_end = nth_sunday(year, 11, 1) * ms_per_day + 6 * ms_per_hour;
  return unix_ms >= dst_start && unix_ms < dst_end ? -4 * ms_per_hour : -5 * ms_per_hour;
}

}  // namespace

std::int64_t new_york_open_ms(std::int64_t unix_ms) {
  const std::int64_t local = unix_ms + new_york_offset_ms(unix_ms);
  const std::int64_t local_open = floor_div(local, ms_per_day) * ms_per_day + 9 * ms_per_hour + 30 * 60'000;
  // The open's own offset: the same as the day's, as the change happens at 02:00.
  return local_open - new_york_offset_ms(unix_ms);
}

Aggressor VolumeDelta::on_print(std::int64_t unix_ms, Price price, std::int64_t size, PrintSide side) {
  on_time(unix_ms);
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
    if (*last_seen_ms_ < open && unix_ms >= open) reset();
  }
  if (!last_seen_ms_ || unix_ms > *last_seen_ms_) last_seen_ms_ = unix_ms;
}

void VolumeDelta::reset() {
  delta_ = 0;
  was_reset_ = true;
}

bool VolumeDelta::take_reset() { return std::exchange(was_reset_, false); }

}  // namespace quillmark::app::orderflow
