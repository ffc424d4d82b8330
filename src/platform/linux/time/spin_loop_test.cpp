#include <gtest/gtest.h>

#include <cmath>
#include <type_traits>

#include "platform/linux/time/clock.h"
#include "platform/timer.h"

namespace dotward::linux_machine {
namespace {

// The busy loop's work is every increment and comparison of a single counter in memory:
// the compiler may neither keep it in a register nor widen it.
static_assert(std::is_same_v<decltype(CpuSpinLoop::counter), volatile float>);

// It runs the iterations the timer model says, and a count at or past 2^24 (where the
// single counter stops growing) still ends.
TEST(CpuSpinLoop, RunsTheModelsIterationsWithASingleCounter) {
  CpuSpinLoop loop;
  for (float count :
       {-1.0f, 0.0f, 0.5f, 1.0f, 1.9f, 1000.0f, 123456.7f, 16777215.0f, 16777216.0f, 1e30f, NAN}) {
    loop.spin(count);
    EXPECT_EQ(static_cast<long long>(loop.counter) - 1, timer::spinIterations(count))
        << "count " << count;
  }
}

}  // namespace
}  // namespace dotward::linux_machine
