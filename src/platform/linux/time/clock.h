// The machine's time of day and its literal busy loop.
#pragma once

#include <memory>

#include "platform/machine.h"

namespace dotward::linux_machine {

// The time of day that can tell when its reading next changes, so that a wait for the
// next step can sleep instead of reading the clock over and over.
struct SteppedClock : Clock {
  // The reading and the seconds until it changes (the next tick, or midnight when that
  // comes first), from one look at the clock.
  virtual float readWithNextStep(double& secondsToNextStep) = 0;
};

// The system clock as seconds since local midnight in 18.2 Hz steps; one clock read per
// call, the offset to midnight recomputed only when the date changes.
std::unique_ptr<SteppedClock> makeSystemClock();

// The literal busy loop: a volatile single-precision counter counts from 1 while it is at
// most the count (timer::longestSpin at most), so that calibration and keying time the
// same processor work. `counter` is left one past the iterations run.
struct CpuSpinLoop : SpinLoop {
  volatile float counter = 0;
  void spin(float count) override;
};

}  // namespace dotward::linux_machine
