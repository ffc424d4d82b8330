// The silent speaker: keeps the generator's queue-of-one timing against the monotonic
// clock and sounds nothing.
#include <cerrno>
#include <ctime>

#include "platform/linux/pacing.h"
#include "platform/linux/real_machine.h"
#include "platform/linux/tone_device.h"
#include "platform/linux/tone_renderer.h"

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
    // The deadline is absolute, so a sleep cut short by a signal resumes towards the same moment
    // and interruptions add no time.
    while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &ts, nullptr) == EINTR) {
    }
  }
};

struct SilentTone : SpeakerTone {
  Pacing& pacing = monotonicPacing();
  double currentEnd = 0;  // when the tone last handed over ends
  void play(uint16_t, uint16_t periods) override {
    double now = pacing.now();
    double start = now;
    // While a tone still runs the caller waits it out, and the new one counts from its end, not
    // from the wake-up: after an end at 10.000 s and a wake-up at 10.002, a 0.1 s tone ends at
    // 10.100.
    if (currentEnd > now) {
      pacing.sleepUntil(currentEnd);
      start = currentEnd;
    }
    currentEnd = start + periods * double{timerPeriodClocks} / timerClock;
  }
  // Zero lies behind the clock, so the next play() starts at once.
  void stopAll() override { currentEnd = 0; }
  void waitIdle() override {
    if (currentEnd > pacing.now()) pacing.sleepUntil(currentEnd);
  }
};

}  // namespace

Pacing& monotonicPacing() {
  static MonotonicPacing pacing;
  return pacing;
}

std::unique_ptr<SpeakerTone> makeSilentSpeaker() { return std::make_unique<SilentTone>(); }


}  // namespace dotward::linux_machine
