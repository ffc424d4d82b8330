/*
 * Reads CLOCK_MONOTONIC as seconds and sleeps to absolute points on it, pinging the watchdog on
 * entry and between the pieces of a long sleep.
 */
#include "platform/linux/time/pacing.h"

#include <cerrno>
#include <ctime>

#include "platform/linux/service/systemd_notify.h"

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
        sleepUntilPoint(wake);
        watchdogPing();
      }
    }
    sleepUntilPoint(t);
  }

 private:
  static void sleepUntilPoint(double t) {
    timespec ts;
    ts.tv_sec = static_cast<time_t>(t);
    ts.tv_nsec = static_cast<long>((t - ts.tv_sec) * 1e9);
    // A signal ends the sleep early with EINTR. The deadline is absolute, so passing the same ts
    // again adds no time to the wait.
    while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &ts, nullptr) == EINTR) {
    }
  }
};

}  // namespace

Pacing& monotonicPacing() {
  static MonotonicPacing pacing;
  return pacing;
}

}  // namespace dotward::linux_machine
