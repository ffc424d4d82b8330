// The key changes from the keying's thread to the listener's, and the speaker's tones as
// heard.
#include <algorithm>

#include "platform/linux/capture/capture.h"
#include "platform/linux/sound/tone_renderer.h"
#include "platform/timer.h"

namespace dotward::linux_machine {

void KeyRing::put(double atS, bool down) noexcept {
  if (any && down == lastDown) return;  // the same byte again (a long dash's rewrites)
  any = true;
  lastDown = down;
  const size_t h = head.load(std::memory_order_relaxed);
  if (h - tail.load(std::memory_order_acquire) >= capacity) {
    lost.fetch_add(1, std::memory_order_relaxed);
    return;
  }
  slots[h % capacity] = KeyChange{atS, down};
  head.store(h + 1, std::memory_order_release);
}

void KeyRing::take(std::vector<KeyChange>& out) {
  const size_t h = head.load(std::memory_order_acquire);
  size_t t = tail.load(std::memory_order_relaxed);
  for (; t != h; ++t) out.push_back(slots[t % capacity]);
  tail.store(t, std::memory_order_release);
}

namespace {

struct HeardTones : ForwardingTone {
  KeyRing& ring;
  Pacing& pacing;
  double soundingUntil = 0;  // the end of the last audible tone, as heard
  HeardTones(std::unique_ptr<SpeakerTone> s, KeyRing& r, Pacing& p)
      : ForwardingTone(std::move(s)), ring(r), pacing(p) {}

  // The tone's place on the heard timeline is known once it is in it: its end is where the
  // timeline ends (after a PTT line's lead, a slot start's wait, a sound card's queue).
  Fault play(uint16_t divisor, uint16_t periods) override {
    const bool audible = toneFrequency(divisor) <= highestAudible && divisor != 0;
    const double before = std::max(pacing.now() + speaker->latency(), speaker->nextStart());
    Fault fault = speaker->play(divisor, periods);
    if (fault || !audible) return fault;
    const double seconds = periods * timer::periodSeconds;
    const double placed = speaker->nextStart();
    const double end = placed > 0 ? placed : before + seconds;
    const double start = end - seconds;
    ring.put(start, true);
    ring.put(end, false);
    soundingUntil = end;
    return fault;
  }
  void stopAll() override {
    speaker->stopAll();
    if (soundingUntil > pacing.now()) ring.put(pacing.now(), false);
  }
};

}  // namespace

std::unique_ptr<SpeakerTone> withHeardTones(std::unique_ptr<SpeakerTone> speaker, KeyRing& ring,
                                            Pacing& pacing) {
  return std::make_unique<HeardTones>(std::move(speaker), ring, pacing);
}

}  // namespace dotward::linux_machine
