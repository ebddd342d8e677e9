#pragma once
// The one clock the back end's time-driven rules read: the wall clocks while live, the recorded moment while a
// journal is replayed (the replay moves it), so a replay at any speed runs the rules as the live session ran them.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <limits>

namespace quillmark::app {

/// What time it is for the back end's rules: the beat, staleness, alert cooldowns, the order-flow windows, the
/// volume delta's reset. Any thread.
class SessionClock {
 public:
  /// Milliseconds since the Unix epoch: the system clock, or the recorded moment while replaying.
  [[nodiscard]] std::int64_t unix_ms() const {
    const std::int64_t recorded = recorded_us_.load(std::memory_order_relaxed);
    if (recorded != live) return recorded / 1000;
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
        .count();
  }

  /// Milliseconds of a clock that never goes back while it runs: the steady clock, or the recorded moment while
  /// replaying (a seek starts the rules that read it afresh).
  [[nodiscard]] std::int64_t steady_ms() const {
    const std::int64_t recorded = recorded_us_.load(std::memory_order_relaxed);
    if (recorded != live) return recorded / 1000;
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
  }

  /// The replay shows `recorded_us` (µs since the epoch) from now on.
  void follow(std::int64_t recorded_us) { recorded_us_.store(recorded_us, std::memory_order_relaxed); }
  /// Back to the wall clocks.
  void release() { recorded_us_.store(live, std::memory_order_relaxed); }
  /// Whether it reads a replay's moment.
  [[nodiscard]] bool following() const { return recorded_us_.load(std::memory_order_relaxed) != live; }

 private:
  static constexpr std::int64_t live = std::numeric_limits<std::int64_t>::min();
  std::atomic<std::int64_t> recorded_us_{live};
};

}  // namespace quillmark::app
