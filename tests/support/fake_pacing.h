// Virtual monotonic time for the paced devices: sleeping moves it on at once, and every
// sleep is logged for the tests to assert on. A test may make each clock reading cost
// time (so that a loop that polls the clock ends) and sleeps wake late.
#pragma once

#include <vector>

#include "platform/linux/time/pacing.h"

namespace dotward::test {

struct FakePacing : linux_machine::Pacing {
  double t = 1000;
  double readCost = 0;  // seconds each now() moves the clock on
  double wakeLate = 0;  // seconds a sleep wakes after its deadline
  long reads = 0;
  std::vector<double> sleeps;
  double now() override {
    ++reads;
    t += readCost;
    return t;
  }
  void sleepUntil(double until) override {
    sleeps.push_back(until);
    if (until + wakeLate > t) t = until + wakeLate;
  }
};

}  // namespace dotward::test
