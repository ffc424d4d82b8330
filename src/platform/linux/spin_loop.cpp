#include "platform/linux/real_machine.h"

namespace dotward::linux_machine {

namespace {

struct RealSpinLoop : SpinLoop {
  // Volatile, so that every increment and comparison really happens and calibration
  // measures the same work that keying repeats.
  volatile float counter = 0;
  void spin(float count) override {
    counter = 1;
    while (counter <= count) counter = counter + 1;
  }
};

}  // namespace

std::unique_ptr<SpinLoop> makeSpinLoop() { return std::make_unique<RealSpinLoop>(); }

}  // namespace dotward::linux_machine
