// Parts to put under the paced loop in tests: a port that stamps each write with the
// clock, and the system clock's time of day, both on the tests' fake monotonic time.
#pragma once

#include <cmath>
#include <vector>

#include "platform/linux/time/clock.h"
#include "platform/linux/time/pacing.h"
#include "platform/machine.h"
#include "platform/timer.h"

namespace dotward::test {

// A port that records the clock as each write starts, as a key log would stamp it; a
// write then takes `writeCost` seconds (a sleep on the pacing clock), as a USB request does.
struct StampingPort : IoPort {
  linux_machine::Pacing& pacing;
  std::vector<double> stamps;
  double writeCost = 0;
  explicit StampingPort(linux_machine::Pacing& p, double cost = 0) : pacing(p), writeCost(cost) {}
  Fault write(uint16_t, uint8_t, uint8_t) override {
    stamps.push_back(pacing.now());
    if (writeCost > 0) pacing.sleepUntil(stamps.back() + writeCost);
    return {};
  }
};

// The time of day as the system clock gives it: whole ticks, in hundredths; `shift` sets
// it forward or back as an operator or a time server would.
struct TickClock : linux_machine::SteppedClock {
  linux_machine::Pacing& pacing;
  double shift = 0;
  explicit TickClock(linux_machine::Pacing& p) : pacing(p) {}
  float timeOfDay() override { return timer::timeOfDayReading(pacing.now() + shift); }
  float readWithNextStep(double& toStep) override {
    const double t = pacing.now() + shift;
    toStep = (std::floor(t / timer::tickSeconds) + 1) * timer::tickSeconds - t;
    return timer::timeOfDayReading(t);
  }
};

}  // namespace dotward::test
