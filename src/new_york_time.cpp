#include "src/new_york_time.hpp"

#include <chrono>

namespace quillmark {

std::int64_t new_york_utc_offset_us(std::int64_t unix_us) {
  using namespace std::chrono;
  const sys_time<microseconds> at{microseconds{unix_us}};
  // The year as New York's standard time reads it; no change of offset falls near a new year.
  const year in_year = year_month_day{floor<days>(at - hours{5})}.year();
  // 2:00 EST is 07:00 UTC; 2:00 EDT is 06:00 UTC.
  const sys_time<microseconds> starts = sys_days{in_year / March / Sunday[2]} + hours{7};
  const sys_time<microseconds> ends = sys_days{in_year / November / Sunday[1]} + hours{6};
  const hours offset = at >= starts && at < ends ? hours{-4} : hours{-5};
  return duration_cast<microseconds>(offset).count();
}

}  // namespace quillmark
