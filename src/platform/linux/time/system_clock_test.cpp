#include <gtest/gtest.h>

#include <vector>

#include "platform/linux/time/clock.h"
#include "platform/timer.h"
#include "support/fake_pacing.h"

namespace dotward::linux_machine {
namespace {

using test::FakePacing;

// A wall clock the test sets and steps, running with the monotonic clock between steps.
struct FakeWall {
  FakePacing& monotonic;
  double atZero;  // the wall's seconds of day at monotonic time 0
  int reads = 0;
  double operator()() {
    ++reads;
    return std::fmod(atZero + monotonic.t, secondsPerDay);
  }
  void step(double seconds) { atZero += seconds; }
};

struct Bench {
  FakePacing monotonic;
  FakeWall wall{monotonic, 0};
  std::unique_ptr<Clock> clock;
  explicit Bench(double startOfDay) {
    wall.atZero = startOfDay - monotonic.t;
    clock = makeSystemClock(monotonic, [this] { return wall(); });
  }
  // Readings every `every` seconds for `seconds`; `at` (seconds in) steps the wall clock.
  std::vector<float> read(double seconds, double every, double stepAt = -1, double step = 0) {
    std::vector<float> out;
    for (double t = 0; t <= seconds; t += every) {
      if (stepAt >= 0 && t >= stepAt) {
        wall.step(step);
        stepAt = -1;
      }
      out.push_back(clock->timeOfDay());
      monotonic.t += every;
    }
    return out;
  }
};

TEST(SystemClock, AStepOfTheWallClockChangesNoReadingOfACalibrationOrADash) {
  // A calibration second read once a millisecond, then a minute's dash read every 10 ms,
  // with the wall clock stepped back and forward part way through, as NTP does at boot.
  for (double start : {12 * 3600.0, secondsPerDay - 0.4}) {
    const std::vector<float> calm = Bench(start).read(1.2, 1e-3);
    const std::vector<float> calmDash = Bench(start).read(60, 0.01);
    for (double step : {-2.0, 2.0, -3600.0}) {
      SCOPED_TRACE(testing::Message() << "start " << start << ", step " << step);
      Bench b(start);
      EXPECT_EQ(b.read(1.2, 1e-3, 0.3, step), calm);
      Bench d(start);
      EXPECT_EQ(d.read(60, 0.01, 20, step), calmDash);
      EXPECT_EQ(d.wall.reads, 1);
    }
  }
}

TEST(SystemClock, ReadsInTicksAndRestartsAtZeroAtMidnight) {
  Bench b(secondsPerDay - 1);
  const std::vector<float> r = b.read(2, 0.005);
  std::size_t wrap = 0;
  for (std::size_t i = 1; i < r.size(); ++i) {
    if (r[i] < r[i - 1]) {
      EXPECT_EQ(wrap, 0u) << "once only";
      wrap = i;
    } else {
      EXPECT_LE(r[i] - r[i - 1], timer::tickSeconds + 0.01);
    }
  }
  ASSERT_GT(wrap, 0u);
  // 1 s before midnight on the count, in whole ticks since midnight.
  EXPECT_NEAR(wrap * 0.005, 1, 0.01);
  EXPECT_EQ(r.front(), timer::timeOfDayReading(secondsPerDay - 1));
  EXPECT_EQ(r[wrap], 0.0f);
  EXPECT_EQ(r.back(), timer::timeOfDayReading(r.size() * 0.005 - 1 - 0.005));
}

TEST(SystemClock, TakesTheWallClockAgainOnlyAfterAPause) {
  Bench b(8 * 3600);
  b.read(1, 0.01);
  b.wall.step(-2);
  // Readings less than the pause apart go on with the count.
  b.monotonic.t += reanchorAfterPause - 0.1;
  EXPECT_EQ(b.clock->timeOfDay(),
            timer::timeOfDayReading(8 * 3600 + 1.01 + reanchorAfterPause - 0.1));
  EXPECT_EQ(b.wall.reads, 1);
  // After a pause the next reading starts a measurement on the stepped wall clock.
  b.monotonic.t += reanchorAfterPause;
  const double wall = 8 * 3600 + 1.01 + 2 * reanchorAfterPause - 0.1 - 2;
  EXPECT_EQ(b.clock->timeOfDay(), timer::timeOfDayReading(wall));
  EXPECT_EQ(b.wall.reads, 2);
  // A wall clock moved past midnight (a day's end, or a jump over it) is taken as it reads.
  b.wall.step(secondsPerDay - wall + 30);
  b.monotonic.t += reanchorAfterPause;
  EXPECT_NEAR(b.clock->timeOfDay(), 30 + reanchorAfterPause, 0.06);
}

// The time to the next step is exact: a reading just before it is the old one, a
// reading at it the new one, and at midnight it is the time to 0.
TEST(SystemClock, SaysWhenItsReadingNextChanges) {
  for (double start : {12 * 3600.0 + 0.01, secondsPerDay - 0.02}) {
    SCOPED_TRACE(start);
    FakePacing monotonic;
    FakeWall wall{monotonic, start - monotonic.t};
    auto clock = makeSystemClock(monotonic, [&wall] { return wall(); });
    double toStep = -1;
    const float first = clock->readWithNextStep(toStep);
    ASSERT_GT(toStep, 0);
    ASSERT_LE(toStep, timer::tickSeconds);
    monotonic.t += toStep - 1e-6;
    EXPECT_EQ(clock->timeOfDay(), first);
    monotonic.t += 2e-6;
    EXPECT_NE(clock->timeOfDay(), first);
  }
}

}  // namespace
}  // namespace dotward::linux_machine
