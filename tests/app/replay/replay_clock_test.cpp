// The replay's clock as a table of steps: each row does one thing at one wall time and says what the recorded time
// then reads, and whether the clock runs.

#include "app/replay/replay_clock.hpp"

#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace quillmark::app::replay {
namespace {

// Drives a ReplayClock through scripted actions, and checks the recorded time it gives for a wall
// time and the wall time it gives for a recorded one. Wall time is passed into the calls that
// depend on it, so nothing here sleeps or reads a real clock. Each table case gets a fresh clock,
// and its steps share that clock, so a row's expectation rests on the rows before it. Two separate
// tests cover what the table can't express: asking when a moment will come, and moving the
// recording's end.
constexpr std::int64_t day_start = 1'799'000'000'000'000;  // µs
constexpr std::int64_t day_end = day_start + 60'000'000;   // a minute of recording
// One second in µs, the unit of both wall and recorded times here.
constexpr std::int64_t s = 1'000'000;

struct Step {
  std::int64_t wall_us;
  // Gets the row's own wall time as its second argument. A nullptr in the table makes an empty
  // function, which the test skips before reading the clock.
  std::function<void(ReplayClock&, std::int64_t)> act;  // none: only look
  std::int64_t expect_recorded;                         // relative to day_start
  // Also false once the end is reached without a pause: from 58 s at 2x, one wall second gives 60
  // s and a stopped clock.
  bool expect_running;
};

struct Case {
  std::string name;
  std::vector<Step> steps;
};

void play(ReplayClock& c, std::int64_t w) { c.play(w); }
void pause(ReplayClock& c, std::int64_t w) { c.pause(w); }
void step(ReplayClock& c, std::int64_t w) { c.step(w); }
// The lambda holds its own copy of the speed, as it is called long after this function has
// returned.
auto speed(double x) {
  return [x](ReplayClock& c, std::int64_t w) { c.set_speed(x, w); };
}
// The offset is passed on unclamped, so a row can ask for -5 s or 500 s and leave the limiting to
// the clock.
auto seek(std::int64_t relative) {
  return [relative](ReplayClock& c, std::int64_t w) { c.seek(day_start + relative, w); };
}

class ReplayClockTable : public testing::TestWithParam<Case> {};

TEST_P(ReplayClockTable, ReadsAsEachStepLeavesIt) {
  ReplayClock clock(day_start, day_end);
  for (std::size_t i = 0; i < GetParam().steps.size(); ++i) {
    const Step& row = GetParam().steps[i];
    // Act first, then read at the same wall time: a row states what holds just after its action,
    // so a seek shows its target with no time added.
    if (row.act) row.act(clock, row.wall_us);
    EXPECT_EQ(clock.now(row.wall_us) - day_start, row.expect_recorded) << "step " << i;
    EXPECT_EQ(clock.running(row.wall_us), row.expect_running) << "step " << i;
  }
}

// Wall times start at 1000 s: a monotonic clock's zero means nothing.
constexpr std::int64_t w = 1000 * s;

// Expected times are the sum of wall time multiplied by speed. In the mid-play case 2 s at 1x and
// 1 s at 4x make 6 s, then 4 s at 0.25x make 7 s. In the range case 100 acts as 20 and 0.01 as
// 0.25, so 4 s add just 1 s. Case names become test names, so they must be unique and hold only
// letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(
    Steps, ReplayClockTable,
    testing::Values(Case{"StartsPausedAtTheStart", {{w, nullptr, 0, false}, {w + 5 * s, nullptr, 0, false}}},
                    Case{"PlaysAtOneSpeedByDefault", {{w, play, 0, true}, {w + 3 * s, nullptr, 3 * s, true}}},
                    Case{"PauseHoldsTheMomentAndPlayGoesOnFromIt",
                         {{w, play, 0, true},
                          {w + 2 * s, pause, 2 * s, false},
                          {w + 9 * s, nullptr, 2 * s, false},
                          {w + 10 * s, play, 2 * s, true},
                          {w + 11 * s, nullptr, 3 * s, true}}},
                    Case{"SpeedChangeMidPlayKeepsWhatHasPlayed",
                         {{w, play, 0, true},
                          {w + 2 * s, speed(4), 2 * s, true},  // 2 s at 1x, then 4x
                          {w + 3 * s, nullptr, 6 * s, true},
                          {w + 3 * s, speed(0.25), 6 * s, true},
                          {w + 7 * s, nullptr, 7 * s, true}}},
                    Case{"SpeedIsKeptWithinItsRange",
                         {{w, speed(100), 0, false},
                          {w, play, 0, true},
                          {w + s, nullptr, 20 * s, true},
                          {w + s, speed(0.01), 20 * s, true},
                          {w + 5 * s, nullptr, 21 * s, true}}},
                    Case{"StepPausesAndMovesOneBeat",
                         {{w, play, 0, true},
                          {w + s, step, s + beat_us, false},
                          {w + 5 * s, step, s + 2 * beat_us, false},
                          {w + 6 * s, nullptr, s + 2 * beat_us, false}}},
                    Case{"SeekKeepsPlayingOrPaused",
                         {{w, seek(30 * s), 30 * s, false},
                          {w + s, play, 30 * s, true},
                          {w + 2 * s, seek(10 * s), 10 * s, true},
                          {w + 3 * s, nullptr, 11 * s, true},
                          {w + 3 * s, pause, 11 * s, false},
                          {w + 4 * s, seek(40 * s), 40 * s, false}}},
                    Case{"SeekOutsideTheDayStopsAtItsEdges",
                         {{w, seek(-5 * s), 0, false}, {w, seek(500 * s), 60 * s, false}}},
                    Case{"EndOfJournalStopsThereUntilASeek",
                         {{w, seek(58 * s), 58 * s, false},
                          {w, speed(2), 58 * s, false},
                          {w, play, 58 * s, true},
                          {w + s, nullptr, 60 * s, false},
                          {w + 10 * s, nullptr, 60 * s, false},
                          {w + 10 * s, step, 60 * s, false},
                          {w + 10 * s, seek(20 * s), 20 * s, false},
                          {w + 10 * s, play, 20 * s, true}}},
                    Case{"FastestReadsAsTheEndAndSpeedEndsIt",
                         {{w, play, 0, true},
                          {w, [](ReplayClock& c, std::int64_t t) { c.set_fastest(t); }, 60 * s, false},
                          {w, seek(5 * s), 60 * s, false},  // its owner drives it meanwhile
                          {w, speed(1), 60 * s, false}}}),
    [](const testing::TestParamInfo<Case>& info) { return info.param.name; });

TEST(ReplayClock, WallAtIsWhenTheRecordedMomentComes) {
  ReplayClock clock(day_start, day_end);
  EXPECT_EQ(clock.wall_at(day_start + s, w), std::nullopt) << "paused: never";
  EXPECT_EQ(clock.wall_at(day_start, w), w) << "already there";
  clock.set_speed(4, w);
  clock.play(w);
  // At 4x, 8 recorded seconds take 2 wall seconds.
  EXPECT_EQ(clock.wall_at(day_start + 8 * s, w), w + 2 * s);
  // By now the clock reads 12 s, so the answer is the wall time asked with, not the earlier w + 2
  // s.
  EXPECT_EQ(clock.wall_at(day_start + 8 * s, w + 3 * s), w + 3 * s) << "passed: now";
  EXPECT_EQ(clock.wall_at(day_end + 1, w), std::nullopt) << "past the end: never";
  clock.set_fastest(w);
  // At the fastest setting the end itself is due at once, with no wait worked out from a speed.
  EXPECT_EQ(clock.wall_at(day_end, w), w);
}

TEST(ReplayClock, AGrowingJournalMovesTheEnd) {
  ReplayClock clock(day_start, day_end);
  clock.play(w);
  // 100 s at 1x is past the 60 s recording.
  EXPECT_TRUE(clock.ended(w + 100 * s));
  clock.extend(day_end + 100 * s);
  // Reaching the end isn't final: with the end now at 160 s, the same wall time reads 100 s
  // instead of 60 s, with no new play or seek.
  EXPECT_EQ(clock.now(w + 100 * s), day_start + 100 * s);
  clock.extend(day_start);  // never shrinks
  EXPECT_EQ(clock.end(), day_end + 100 * s);
}

}  // namespace
}  // namespace quillmark::app::replay
