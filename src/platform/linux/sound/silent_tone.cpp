// The silent speaker: keeps the generator's queue-of-one timing against the monotonic
// clock and sounds nothing.
#include <algorithm>

#include "platform/linux/sound/tone_device.h"
#include "platform/linux/time/pacing.h"
#include "platform/timer.h"

namespace dotward::linux_machine {

namespace {

struct SilentTone : SpeakerTone {
  Pacing& pacing;
  double currentEnd = 0;  // when the tone last handed over ends
  explicit SilentTone(Pacing& p) : pacing(p) {}
  Fault play(uint16_t, uint16_t periods) override {
    double now = pacing.now();
    double start = now;
    if (currentEnd > now) {
      pacing.sleepUntil(currentEnd);
      start = currentEnd;
    }
    currentEnd = start + periods * timer::periodSeconds;
    return {};
  }
  void stopAll() override { currentEnd = 0; }
  void waitIdle() override {
    if (currentEnd > pacing.now()) pacing.sleepUntil(currentEnd);
  }
  double nextStart() override { return std::max(currentEnd, pacing.now()); }
};

}  // namespace

std::unique_ptr<SpeakerTone> makeSilentSpeaker(Pacing& pacing) {
  return std::make_unique<SilentTone>(pacing);
}

}  // namespace dotward::linux_machine
