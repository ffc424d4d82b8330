#include <gtest/gtest.h>

#include "platform/linux/real_machine.h"

namespace dotward::linux_machine {
namespace {

// A count at or past 2^24, where the single counter stops growing, must still end.
TEST(RealSpinLoop, EndsForEveryCount) {
  auto loop = makeSpinLoop();
  for (float count : {-1.0f, 0.0f, 0.5f, 1.0f, 1000.0f, 16777216.0f, 1e30f}) loop->spin(count);
  SUCCEED();
}

}  // namespace
}  // namespace dotward::linux_machine
