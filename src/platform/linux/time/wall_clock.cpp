// Uses clock_gettime and a breakable sleep (wait_break.h) on CLOCK_REALTIME, and adjtimex.
#include "platform/linux/time/wall_clock.h"

#include <sys/timex.h>

#include <algorithm>
#include <ctime>
#include <utility>

#include "platform/linux/service/systemd_notify.h"
#include "platform/linux/time/wait_break.h"

namespace dotward::linux_machine {

namespace {

constexpr int64_t nanoseconds = 1'000'000'000;

int64_t realtimeNow() {
  timespec t;
  clock_gettime(CLOCK_REALTIME, &t);
  return int64_t{t.tv_sec} * nanoseconds + t.tv_nsec;
}

struct WallClock : SlotClock {
  Notices notices;
  explicit WallClock(Notices n) : notices(std::move(n)) {}

  int64_t utcNanoseconds() override { return realtimeNow(); }
  ClockSync sync() override { return kernelClockSync(); }
  Fault sleepUntil(int64_t utc) override {
    // The slot wait is the keying thread's too (a PTT line's tail may run into it).
    watchdogPing();
    const int64_t until = std::min(utc, realtimeNow() + slotWaitSlice);
    timespec at;
    at.tv_sec = static_cast<time_t>(until / nanoseconds);
    at.tv_nsec = static_cast<long>(until % nanoseconds);
    // The caller reads the clock and sleeps again; a broken wait is its device's fault.
    sleepUnlessBroken(CLOCK_REALTIME, at);
    return {};
  }
  void notice(const std::string& text) override { notices(text); }
};

}  // namespace

ClockSync kernelClockSync() {
  // With modes zero, adjtimex only reads the kernel's state, which needs no privilege.
  timex state{};
  const int answer = adjtimex(&state);
  ClockSync sync;
  sync.synchronised = answer != -1 && answer != TIME_ERROR && (state.status & STA_UNSYNC) == 0;
  // esterror counts microseconds: 2500 gives 0.0025 s. Without synchronisation the estimate is not
  // filled in and keeps ClockSync's default, so test synchronised first.
  if (sync.synchronised) sync.estimatedErrorSeconds = static_cast<double>(state.esterror) * 1e-6;
  return sync;
}

std::unique_ptr<SlotClock> makeWallClock(Notices notices) {
  return std::make_unique<WallClock>(std::move(notices));
}

}  // namespace dotward::linux_machine
