#pragma once
// New York's clock, the one US equities trade on: its offset from UTC at an instant, by the US daylight-saving
// rule in force since 2007 (from 2:00 on the second Sunday of March to 2:00 on the first Sunday of November).

#include <cstdint>

namespace quillmark {

/// New York's offset from UTC at the Unix time `unix_us`: -4 h (daylight time) or -5 h, in microseconds. Any
/// thread.
[[nodiscard]] std::int64_t new_york_utc_offset_us(std::int64_t unix_us);

}  // namespace quillmark
