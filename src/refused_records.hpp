#pragma once
// What a connection's feeds sent that the program refused, by reason, so the counts the page shows still
// add up: records applied plus records refused are the records received.

#include <atomic>
#include <cstdint>

namespace quillmark {

/// Refused records of one connection, counted by the feed tasks and read by the publisher. Any thread.
struct RefusedRecords {
  std::atomic<std::uint64_t> malformed{0};     ///< relay records and snapshot rows that fail decoding
  std::atomic<std::uint64_t> other_symbol{0};  ///< relay records and LULD bands naming another symbol
  /// Rows, prints and LULD bands at a price no US stock has (`limits::possible_price`)
  std::atomic<std::uint64_t> impossible_price{0};

  /// Adds `count` to `counter` and tells whether it was the first of its kind (for a once-only log line).
  static bool add(std::atomic<std::uint64_t>& counter, std::uint64_t count = 1) {
    return count != 0 && counter.fetch_add(count, std::memory_order_relaxed) == 0;
  }
};

}  // namespace quillmark
