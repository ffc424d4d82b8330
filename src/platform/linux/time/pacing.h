// The monotonic clock and sleeping until a point on it, as the tone outputs use them;
// tests put virtual time in its place.
#pragma once

namespace dotward::linux_machine {

struct Pacing {
  virtual ~Pacing() = default;
  // Seconds on the monotonic clock.
  virtual double now() = 0;
  // Sleeps until now() >= t (absolute deadline, so that waits never drift); the keyer's own
  // thread wakes early once its waits are broken off (wait_break.h), and finds now() < t.
  virtual void sleepUntil(double t) = 0;
};

// The real monotonic clock; lives for the whole program.
Pacing& monotonicPacing();

}  // namespace dotward::linux_machine
