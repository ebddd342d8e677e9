/*
 * Computes recorded time from an anchor pair, wall and recorded, plus the wall time elapsed since
 * multiplied by the speed. Changes of state first re-anchor at the current position, so they
 * affect only later time; a seek sets the anchor outright.
 */
#include "app/replay/replay_clock.hpp"

#include <algorithm>
#include <cmath>

namespace quillmark::app::replay {

ReplayClock::ReplayClock(std::int64_t start_us, std::int64_t end_us)
    : start_us_(start_us), end_us_(std::max(start_us, end_us)), anchor_recorded_us_(start_us) {}

std::int64_t ReplayClock::now(std::int64_t wall_us) const {
  if (!playing_) return anchor_recorded_us_;
  if (fastest_) return end_us_;
  const double moved = static_cast<double>(std::max<std::int64_t>(0, wall_us - anchor_wall_us_)) * speed_;
  const double at = static_cast<double>(anchor_recorded_us_) + std::floor(moved);
  // Compared as doubles before the cast, so a far position cannot overflow the integer.
  return at >= static_cast<double>(end_us_) ? end_us_ : static_cast<std::int64_t>(at);
}

bool ReplayClock::running(std::int64_t wall_us) const { return playing_ && !ended(wall_us); }

std::optional<std::int64_t> ReplayClock::wall_at(std::int64_t recorded_us, std::int64_t wall_us) const {
  const std::int64_t at = now(wall_us);
  if (recorded_us <= at) return wall_us;
  if (!playing_ || recorded_us > end_us_) return std::nullopt;
  if (fastest_) return wall_us;
  // Rounds up so the moment is reached on waking: 1000 µs at speed 3 waits 334 µs, where 333 would
  // give only 999.
  const double wait = std::ceil(static_cast<double>(recorded_us - anchor_recorded_us_) / speed_);
  return std::max(wall_us, anchor_wall_us_ + static_cast<std::int64_t>(wait));
}

void ReplayClock::rebase(std::int64_t wall_us) {
  // Must come before the wall anchor changes, since `now` uses the old pair.
  anchor_recorded_us_ = now(wall_us);
  anchor_wall_us_ = wall_us;
}

void ReplayClock::play(std::int64_t wall_us) {
  rebase(wall_us);
  playing_ = true;
}

void ReplayClock::pause(std::int64_t wall_us) {
  rebase(wall_us);
  playing_ = false;
}

void ReplayClock::set_speed(double speed, std::int64_t wall_us) {
  rebase(wall_us);
  fastest_ = false;
  // `clamp` cannot order a NaN, so non-finite speeds become 1.
  speed_ = std::isfinite(speed) ? std::clamp(speed, min_speed, max_speed) : 1.0;
}

void ReplayClock::set_fastest(std::int64_t wall_us) {
  rebase(wall_us);
  fastest_ = true;
}

void ReplayClock::step(std::int64_t wall_us) {
  pause(wall_us);
  anchor_recorded_us_ = std::min(end_us_, anchor_recorded_us_ + beat_us);
}

void ReplayClock::seek(std::int64_t recorded_us, std::int64_t wall_us) {
  anchor_wall_us_ = wall_us;
  anchor_recorded_us_ = std::clamp(recorded_us, start_us_, end_us_);
}

void ReplayClock::extend(std::int64_t end_us) { end_us_ = std::max(end_us_, end_us); }

}  // namespace quillmark::app::replay
