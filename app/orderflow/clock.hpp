#pragma once
// The order flow's clocks, read by the tasks that step it (the attribution itself takes time as an input).

#include <chrono>
#include <cstdint>

namespace quillmark::app::orderflow {

/// Milliseconds of the steady clock: the attribution's time.
inline std::int64_t steady_now_ms() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

/// Milliseconds since the Unix epoch: the volume delta's time (its reset at the open).
inline std::int64_t unix_now_ms() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
      .count();
}

}  // namespace quillmark::app::orderflow
