// System calls: clock_gettime (CLOCK_REALTIME, through localtime_r) for the wall clock;
// the monotonic clock comes from Pacing.
#include <algorithm>
#include <cmath>
#include <ctime>

#include "platform/linux/time/clock.h"
#include "platform/linux/time/pacing.h"
#include "platform/timer.h"

namespace dotward::linux_machine {

// Takes the wall clock once as an anchor, then adds monotonic time to it, so setting the wall
// clock in between does not move the readings. A gap of reanchorAfterPause or more between two
// calls anchors again.
double countedSecondsOfDay(DayCount& count, double now, const WallSecondsOfDay& wall) {
  if (!count.anchored || now - count.lastRead >= reanchorAfterPause) {
    count.anchorDay = wall();
    count.anchorMonotonic = now;
    count.anchored = true;
  }
  // Updated on each call, so the pause runs from the last reading, not from the anchor: frequent
  // readings keep one anchor however long they go on.
  count.lastRead = now;
  const double elapsed = std::max(0.0, now - count.anchorMonotonic);
  return std::fmod(count.anchorDay + elapsed, secondsPerDay);
}

double localSecondsOfDay() {
  timespec now;
  clock_gettime(CLOCK_REALTIME, &now);
  tm local;
  localtime_r(&now.tv_sec, &local);
  const double seconds = 3600.0 * local.tm_hour + 60.0 * local.tm_min + local.tm_sec;
  // A leap second (tm_sec 60) at the day's end reads as the next day's start.
  return std::fmod(seconds + now.tv_nsec * 1e-9, secondsPerDay);
}

namespace {

struct SystemClock : SteppedClock {
  Pacing& monotonic;
  WallSecondsOfDay wall;
  DayCount count;
  SystemClock(Pacing& m, WallSecondsOfDay w) : monotonic(m), wall(std::move(w)) {}
  float timeOfDay() override {
    double unused;
    return readWithNextStep(unused);
  }
  float readWithNextStep(double& secondsToNextStep) override {
    const double seconds = countedSecondsOfDay(count, monotonic.now(), wall);
    const double nextTick = (std::floor(seconds / timer::tickSeconds) + 1) * timer::tickSeconds;
    // Midnight cuts the day's last tick short: the count restarts at 0 there, so the reading
    // changes then if the next tick would fall later.
    secondsToNextStep = std::min(nextTick, secondsPerDay) - seconds;
    return timer::timeOfDayReading(seconds);
  }
};

}  // namespace

// The clock keeps a reference to monotonic, which must outlive it.
std::unique_ptr<SteppedClock> makeSystemClock(Pacing& monotonic, WallSecondsOfDay wall) {
  return std::make_unique<SystemClock>(monotonic, std::move(wall));
}

std::unique_ptr<SteppedClock> makeSystemClock() {
  return makeSystemClock(monotonicPacing(), localSecondsOfDay);
}

}  // namespace dotward::linux_machine
