// Virtual monotonic time for the paced devices: sleeping moves it on at once, and every
// sleep is logged for the tests to assert on.
#pragma once

#include <vector>

#include "platform/linux/pacing.h"

namespace dotward::test {

struct FakePacing : linux_machine::Pacing {
  double t = 1000;
  std::vector<double> sleeps;
  double now() override { return t; }
  void sleepUntil(double until) override {
    sleeps.push_back(until);
    if (until > t) t = until;
  }
};

}  // namespace dotward::test
