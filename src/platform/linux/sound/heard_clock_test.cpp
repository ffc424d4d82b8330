#include "platform/linux/sound/heard_clock.h"

#include <gtest/gtest.h>

#include <cmath>

namespace dotward::linux_machine {
namespace {

constexpr double rate = 48000;

// A device that has heard sample 0 at `origin` and reports its position in steps of `step`
// seconds, read `lag` after each write, one write every 200 ms at phases that walk across
// the step.
struct SteppedDevice {
  double origin, step, lag;
  uint64_t reported(double t) const {
    const double played = t - origin;
    return static_cast<uint64_t>(step > 0 ? std::floor(played / step) * step * rate
                                          : played * rate);
  }
  void readAt(HeardClock& clock, double t) const { addReading(clock, t + lag, reported(t)); }
};

TEST(HeardClock, TheEarliestReadingTakesOutADriversPositionSteps) {
  struct Case {
    const char* name;
    double step;
  } cases[] = {
      {"exact position", 0},
      {"snd-aloop at HZ=250", 0.004},
      {"a 100 Hz tick", 0.010},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const SteppedDevice device{100.0, c.step, 0.0002};
    HeardClock clock(rate);
    double worstSingle = 0;
    for (int i = 0; i < 60; ++i) {
      const double t = 101.0 + i * 0.2013;
      device.readAt(clock, t);
      HeardClock alone(rate);
      device.readAt(alone, t);
      worstSingle = std::max(worstSingle, heardTime(alone, 48000) - (device.origin + 1.0));
    }
    // One sample heard exactly one second after sample 0.
    EXPECT_NEAR(heardTime(clock, 48000), device.origin + 1.0, 0.0004);
    if (c.step > 0) {
      EXPECT_GT(worstSingle, c.step / 2);  // what a single reading would say
    }
  }
}

TEST(HeardClock, AMovedTimelineIsFollowedAtOnceAndOldReadingsLeave) {
  HeardClock clock(rate);
  const SteppedDevice before{100.0, 0.004, 0.0002};
  for (int i = 0; i < 20; ++i) before.readAt(clock, 101.0 + i * 0.2013);
  // The device stalled for 50 ms: every sample is heard that much later from now on.
  const SteppedDevice after{100.05, 0.004, 0.0002};
  after.readAt(clock, 106.0);
  EXPECT_NEAR(heardTime(clock, 0), 100.05, 0.0045);
  // A reading 3 ms early (inside a step) counts only for the window.
  addReading(clock, 106.1, static_cast<uint64_t>((106.1 - 100.047) * rate));
  EXPECT_NEAR(heardTime(clock, 0), 100.047, 0.0001);
  after.readAt(clock, 106.1 + HeardClock::window + 0.1);
  EXPECT_GT(heardTime(clock, 0), 100.0485);
  forgetReadings(clock);
  EXPECT_EQ(heardTime(clock, 0), 0);
}

}  // namespace
}  // namespace dotward::linux_machine
