#include "platform/linux/time/pacing.h"

#include <ctime>

#include "platform/linux/service/systemd_notify.h"
#include "platform/linux/time/wait_break.h"

namespace dotward::linux_machine {

namespace {

struct MonotonicPacing : Pacing {
  double now() override {
    timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return t.tv_sec + t.tv_nsec * 1e-9;
  }
  void sleepUntil(double t) override {
    watchdogPing();
    if (t <= 0) return;
    // A long sleep (a long dash on the speaker) wakes in time for the watchdog's ping.
    if (const int limit = watchdogWaitLimitMs(); limit > 0) {
      for (double wake = now() + limit * 1e-3; wake < t; wake = now() + limit * 1e-3) {
        if (!sleepUntilPoint(wake)) return;
        watchdogPing();
      }
    }
    sleepUntilPoint(t);
  }

 private:
  // False when the keyer's waits were broken off.
  static bool sleepUntilPoint(double t) {
    timespec ts;
    ts.tv_sec = static_cast<time_t>(t);
    ts.tv_nsec = static_cast<long>((t - ts.tv_sec) * 1e9);
    return sleepUnlessBroken(CLOCK_MONOTONIC, ts);
  }
};

}  // namespace

Pacing& monotonicPacing() {
  static MonotonicPacing pacing;
  return pacing;
}

}  // namespace dotward::linux_machine
