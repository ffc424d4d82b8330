#include "platform/linux/real_machine.h"

namespace dotward::linux_machine {

namespace {

// At 2^24 a single-precision counter no longer grows by 1, so the loop would never end
// and could hold the key down for ever: longer counts run this many iterations.
constexpr float longestCount = 16777215.0f;

struct RealSpinLoop : SpinLoop {
  // Volatile, so that every increment and comparison really happens and calibration
  // measures the same work that keying repeats.
  volatile float counter = 0;
  void spin(float count) override {
    if (count > longestCount) count = longestCount;
    counter = 1;
    while (counter <= count) counter = counter + 1;
  }
};

}  // namespace

std::unique_ptr<SpinLoop> makeSpinLoop() { return std::make_unique<RealSpinLoop>(); }

}  // namespace dotward::linux_machine
