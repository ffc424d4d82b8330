// The machine's time of day and its literal busy loop.
#pragma once

#include <functional>
#include <memory>

#include "platform/linux/time/pacing.h"
#include "platform/machine.h"

namespace dotward::linux_machine {

// The time of day that can tell when its reading next changes, so that a wait for the
// next step can sleep instead of reading the clock over and over.
struct SteppedClock : Clock {
  // The reading and the seconds until it changes (the next tick, or midnight when that
  // comes first), from one look at the clock.
  virtual float readWithNextStep(double& secondsToNextStep) = 0;
};

// The time of day counts on the monotonic clock from a reading of the wall clock, so that
// a step of the wall clock (an NTP step at boot, an operator's date) changes neither a
// calibration second nor a long dash. The wall clock is read again only at the first
// reading after a pause of the readings: calibration reads the clock at least once a
// block and a port long dash on every pass, so a pause of several seconds falls between
// measurements, never inside one. The count restarts at 0 every 86400 s of its own, which
// is local midnight as of the last anchor. A suspend stops the monotonic clock and makes
// no pause of it: the count lags the wall clock until the next anchor.
inline constexpr double secondsPerDay = 86400;
inline constexpr double reanchorAfterPause = 5;  // seconds without a reading

// The wall clock's seconds since local midnight (3600 x hours + 60 x minutes + seconds,
// with the fraction), in [0, 86400).
using WallSecondsOfDay = std::function<double()>;
double localSecondsOfDay();

// Where the count stands: the wall clock's reading at the anchor and the monotonic time
// it was taken at, and the monotonic time of the last reading.
struct DayCount {
  double anchorDay = 0;
  double anchorMonotonic = 0;
  double lastRead = 0;
  bool anchored = false;
};

// Seconds since midnight at monotonic time `now` (never earlier than the last call's),
// in [0, 86400). `wall` is called only when the count anchors: at the first reading and
// at the first after a pause of reanchorAfterPause or more.
double countedSecondsOfDay(DayCount& count, double now, const WallSecondsOfDay& wall);

// The time of day as the system reads it: the count above in 18.2 Hz steps, one monotonic
// clock read per call; the real monotonic clock and the local wall clock unless given.
std::unique_ptr<SteppedClock> makeSystemClock();
std::unique_ptr<SteppedClock> makeSystemClock(Pacing& monotonic, WallSecondsOfDay wall);

// The literal busy loop: a volatile single-precision counter counts from 1 while it is at
// most the count (timer::longestSpin at most), so that calibration and keying time the
// same processor work. `counter` is left one past the iterations run.
struct CpuSpinLoop : SpinLoop {
  volatile float counter = 0;
  void spin(float count) override;
};

}  // namespace dotward::linux_machine
