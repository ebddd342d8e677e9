// The pause before reloading a page whose web process ended, stepped through histories of ends and reloads.

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <vector>

#include "app/shell/reload_policy.hpp"

namespace quillmark::app::shell {
namespace {

using std::chrono::milliseconds;
using std::chrono::seconds;

// One moment of a history: at `at` the web process ends (and the policy must answer `pause`) or the page is
// reloaded.
struct Step {
  milliseconds at;
  bool ends;
  seconds pause{0};
};

Step end(double at_s, int pause_s) { return {milliseconds(static_cast<long>(at_s * 1000)), true, seconds(pause_s)}; }
Step reload(double at_s) { return {milliseconds(static_cast<long>(at_s * 1000)), false}; }

// Ends each followed by the reload its pause asks for, `gap_s` after that reload.
std::vector<Step> dying(int count, double gap_s) {
  std::vector<Step> steps;
  double t = 0;
  const int expected[] = {0, 1, 2, 4, 8, 16, 30};
  for (int i = 0; i < count; ++i) {
    const int pause = expected[std::min(i, 6)];
    steps.push_back(end(t, pause));
    t += pause;
    steps.push_back(reload(t));
    t += gap_s;
  }
  return steps;
}

struct Case {
  std::string name;
  std::vector<Step> steps;
};

TEST(ReloadPolicy, PausesGrowWhileThePageKeepsDyingAndStartAgainOnceItStaysUp) {
  const std::vector<Case> cases = {
      {"the first end is reloaded at once", {end(0, 0)}},
      {"ends in a row wait 1, 2, 4, 8, 16, then 30 s, and never give up", dying(10, 2)},
      {"a page up for 60 s is reloaded at once again",
       {end(0, 0), reload(0), end(3, 1), reload(4), end(64, 0), reload(64), end(65, 1), reload(66), end(67, 2)}},
      {"59.9 s up is not yet well", {end(0, 0), reload(0), end(59.9, 1)}},
      {"a long time up after many ends starts from none",
       [] {
         auto steps = dying(8, 1);
         const double last = static_cast<double>(steps.back().at.count()) / 1000;
         steps.push_back(end(last + 60, 0));
         steps.push_back(reload(last + 60));
         steps.push_back(end(last + 61, 1));
         return steps;
       }()},
      {"a reload asked for before the pause is over counts as up from then",
       {end(0, 0), reload(0), end(1, 1), reload(1.2), end(61.1, 2), reload(63.1), end(123.1, 0)}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ReloadPolicy policy;
    const auto start = ReloadPolicy::Clock::time_point{} + std::chrono::hours(1);
    for (const Step& step : c.steps) {
      if (step.ends) {
        EXPECT_EQ(policy.ended(start + step.at), step.pause) << "at " << step.at.count() << " ms";
      } else {
        policy.reloaded(start + step.at);
      }
    }
  }
}

}  // namespace
}  // namespace quillmark::app::shell
