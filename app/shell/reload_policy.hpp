#pragma once
// When to reload a page whose web process ended: at once the first time, then after a pause that grows while the
// page keeps dying, and from no pause again once a reloaded page has stayed up. No GTK: time is an input.

#include <array>
#include <chrono>

namespace quillmark::app::shell {

/// Decides the pause before each reload of a page whose web process ended. It never gives up.
class ReloadPolicy {
 public:
  using Clock = std::chrono::steady_clock;

  /// The pauses before the second, third, … reload in a row; the last one repeats.
  static constexpr std::array<std::chrono::seconds, 6> pauses{std::chrono::seconds(1),  std::chrono::seconds(2),
                                                              std::chrono::seconds(4),  std::chrono::seconds(8),
                                                              std::chrono::seconds(16), std::chrono::seconds(30)};
  /// A page up this long since its last reload is well again: its next end is reloaded at once.
  static constexpr std::chrono::seconds stable_after{60};

  /// The page's web process ended at `now`: how long to wait before reloading the page.
  std::chrono::seconds ended(Clock::time_point now);

  /// The page was reloaded at `now`, after its pause or at the user's word; it counts as up from here.
  void reloaded(Clock::time_point now);

  /// How many times in a row the page has ended without staying up (0 before its first end).
  [[nodiscard]] int ends_in_a_row() const { return ends_in_a_row_; }

 private:
  int ends_in_a_row_ = 0;
  Clock::time_point up_since_{};
};

}  // namespace quillmark::app::shell
