#include <cmath>
#include <ctime>

#include "platform/linux/time/clock.h"
#include "platform/timer.h"

namespace dotward::linux_machine {

namespace {

struct SystemClock : SteppedClock {
  time_t dayStart = 0;  // local midnight of the current date
  time_t dayEnd = 0;

  float timeOfDay() override {
    double unused;
    return readWithNextStep(unused);
  }

  float readWithNextStep(double& secondsToNextStep) override {
    timespec now;
    clock_gettime(CLOCK_REALTIME, &now);
    if (now.tv_sec < dayStart || now.tv_sec >= dayEnd) findDay(now.tv_sec);
    double seconds = static_cast<double>(now.tv_sec - dayStart) + now.tv_nsec * 1e-9;
    double ticks = std::floor(seconds * 1193180.0 / 65536.0);
    double stepped = ticks * 65536.0 / 1193180.0;
    const double nextTick = (ticks + 1) * timer::tickSeconds;
    const double midnight = static_cast<double>(dayEnd - dayStart);
    secondsToNextStep = std::min(nextTick, midnight) - seconds;
    return static_cast<float>(std::floor(stepped * 100.0) / 100.0);
  }

  void findDay(time_t t) {
    tm local;
    localtime_r(&t, &local);
    local.tm_hour = local.tm_min = local.tm_sec = 0;
    local.tm_isdst = -1;
    dayStart = mktime(&local);
    local.tm_mday += 1;
    local.tm_isdst = -1;
    dayEnd = mktime(&local);
  }
};

}  // namespace

std::unique_ptr<SteppedClock> makeSystemClock() { return std::make_unique<SystemClock>(); }

}  // namespace dotward::linux_machine
