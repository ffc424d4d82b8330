#include <ctime>

#include "platform/linux/real_machine.h"

namespace dotward::linux_machine {

namespace {

double monotonicNow() {
  timespec t;
  clock_gettime(CLOCK_MONOTONIC, &t);
  return t.tv_sec + t.tv_nsec * 1e-9;
}

void sleepUntil(double t) {
  timespec ts;
  ts.tv_sec = static_cast<time_t>(t);
  ts.tv_nsec = static_cast<long>((t - ts.tv_sec) * 1e9);
  while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &ts, nullptr) != 0) {
  }
}

struct SilentTone : ToneGenerator {
  double currentEnd = 0;  // when the tone last handed over ends
  void play(uint16_t, uint16_t periods) override {
    double now = monotonicNow();
    double start = now;
    if (currentEnd > now) {
      sleepUntil(currentEnd);
      start = currentEnd;
    }
    currentEnd = start + periods * 2048.0 / 1193180.0;
  }
  void stopAll() override { currentEnd = 0; }
  void waitIdle() override {
    if (currentEnd > monotonicNow()) sleepUntil(currentEnd);
  }
};

}  // namespace

std::unique_ptr<ToneGenerator> makeSilentTone() { return std::make_unique<SilentTone>(); }

}  // namespace dotward::linux_machine
