#pragma once
// The replay's clock: which recorded moment a replay shows at a given wall time. Pure: every call takes the wall
// time (any monotonic clock, µs) as an input; the recorded times are µs since the Unix epoch.

#include <cstdint>
#include <optional>

namespace quillmark::app::replay {

/// The slowest and fastest speeds a replay plays at (recorded seconds per wall second).
inline constexpr double min_speed = 0.25;
inline constexpr double max_speed = 20.0;
/// One beat of the publisher: what a step moves the replay on by.
inline constexpr std::int64_t beat_us = 100'000;

/// Maps wall time to recorded time over one recorded day [start, end]: play, pause, a speed, "as fast as it goes",
/// a step of one beat and a seek. Recorded time never leaves [start, end]; once it reaches the end it stays there
/// (the clock reads as ended) until a seek moves it back. Not thread-safe: its owner serialises the calls.
class ReplayClock {
 public:
  /// A paused clock at `start_us`, at speed 1.
  ReplayClock(std::int64_t start_us, std::int64_t end_us);

  /// The recorded time at `wall_us`. "As fast as it goes" reads as the end: everything is due at once.
  [[nodiscard]] std::int64_t now(std::int64_t wall_us) const;
  /// Whether the clock runs (plays and has not reached the end) at `wall_us`.
  [[nodiscard]] bool running(std::int64_t wall_us) const;
  /// Whether the recorded time has reached the end at `wall_us`.
  [[nodiscard]] bool ended(std::int64_t wall_us) const { return now(wall_us) >= end_us_; }
  /// The wall time at which recorded time reaches `recorded_us`: now or earlier when it already has, none while
  /// paused (or past the end).
  [[nodiscard]] std::optional<std::int64_t> wall_at(std::int64_t recorded_us, std::int64_t wall_us) const;

  void play(std::int64_t wall_us);
  void pause(std::int64_t wall_us);
  /// Plays at `speed` from now on (clamped to [min_speed, max_speed]); ends "as fast as it goes".
  void set_speed(double speed, std::int64_t wall_us);
  /// From now on every recorded moment is due at once (tests, benchmarks); a `set_speed` ends it. Its owner drives
  /// the position meanwhile, and seeks to where it got before leaving it (the clock itself reads as the end).
  void set_fastest(std::int64_t wall_us);
  /// Pauses, then moves the recorded time on by one beat (never past the end).
  void step(std::int64_t wall_us);
  /// Moves the recorded time to `recorded_us` (clamped to [start, end]), keeping whether it plays.
  void seek(std::int64_t recorded_us, std::int64_t wall_us);
  /// The recorded day grew (a journal still written): its end moves to `end_us` if later.
  void extend(std::int64_t end_us);

  [[nodiscard]] bool playing() const { return playing_; }
  [[nodiscard]] bool fastest() const { return fastest_; }
  [[nodiscard]] double speed() const { return speed_; }
  [[nodiscard]] std::int64_t start() const { return start_us_; }
  [[nodiscard]] std::int64_t end() const { return end_us_; }

 private:
  // Takes the position at `wall_us` as the new anchor, so what follows changes only the time after it.
  void rebase(std::int64_t wall_us);

  std::int64_t start_us_;
  std::int64_t end_us_;
  std::int64_t anchor_recorded_us_;  // the recorded time at anchor_wall_us_
  std::int64_t anchor_wall_us_ = 0;
  double speed_ = 1.0;
  bool playing_ = false;
  bool fastest_ = false;
};

}  // namespace quillmark::app::replay
