#include "app/shell/reload_policy.hpp"

#include <algorithm>
#include <cstddef>

namespace quillmark::app::shell {

std::chrono::seconds ReloadPolicy::ended(Clock::time_point now) {
  // The first end, or one after the page had stayed up: a passing fault, reloaded at once.
  if (ends_in_a_row_ == 0 || now - up_since_ >= stable_after) {
    ends_in_a_row_ = 1;
    return std::chrono::seconds(0);
  }
  // The page keeps dying: wait longer each time, so a page that cannot live does not eat the machine.
  const auto step = std::min(static_cast<std::size_t>(ends_in_a_row_ - 1), pauses.size() - 1);
  ++ends_in_a_row_;
  return pauses[step];
}

void ReloadPolicy::reloaded(Clock::time_point now) { up_since_ = now; }

}  // namespace quillmark::app::shell
