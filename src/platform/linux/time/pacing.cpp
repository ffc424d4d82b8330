#include "platform/linux/time/pacing.h"

#include <cerrno>
#include <ctime>

namespace dotward::linux_machine {

namespace {

struct MonotonicPacing : Pacing {
  double now() override {
    timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return t.tv_sec + t.tv_nsec * 1e-9;
  }
  void sleepUntil(double t) override {
    if (t <= 0) return;
    timespec ts;
    ts.tv_sec = static_cast<time_t>(t);
    ts.tv_nsec = static_cast<long>((t - ts.tv_sec) * 1e9);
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
