// The PTT line around the speaker's audible tones: the port router's line, so that a
// transmitter keyed by tones and one keyed by a port (the P command switches between them)
// see one line, released by the same ends.
#include <algorithm>
#include <cmath>

#include "platform/linux/sound/tone_device.h"
#include "platform/linux/sound/tone_renderer.h"
#include "platform/timer.h"

namespace dotward::linux_machine {

namespace {

// The keyer's own timed silence (32767 Hz, above hearing), to hold a tone back.
constexpr uint16_t silenceDivisor = timer::inputClockHz / 32767;

struct PttTone : ForwardingTone {
  PortRouter& router;
  Pacing& pacing;
  PttTone(std::unique_ptr<SpeakerTone> s, PortRouter& r, Pacing& p)
      : ForwardingTone(std::move(s)), router(r), pacing(p) {}

  Fault play(uint16_t divisor, uint16_t periods) override {
    if (toneFrequency(divisor) > highestAudible) return speaker->play(divisor, periods);
    // An output that cannot be opened raises no line.
    if (Fault fault = speaker->ready()) return fault;
    const bool ahead = speaker->latency() > 0;
    const double start = std::max(pacing.now(), speaker->nextStart());
    double begins = start;
    if (Fault fault = router.pttForTone(start, periods * timer::periodSeconds, ahead, begins))
      return fault;
    // Held back by the lead: silence up to it, counted from where the timeline is now.
    const double gap = begins - std::max(pacing.now(), speaker->nextStart());
    const double count = std::min(std::ceil(gap / timer::periodSeconds - 1e-6), 65535.0);
    if (count >= 1)
      if (Fault fault = speaker->play(silenceDivisor, static_cast<uint16_t>(count))) return fault;
    return speaker->play(divisor, periods);
  }
};

}  // namespace

std::unique_ptr<SpeakerTone> withPtt(std::unique_ptr<SpeakerTone> speaker, PortRouter& router,
                                     Pacing& pacing) {
  if (!router.hasPtt()) return speaker;
  return std::make_unique<PttTone>(std::move(speaker), router, pacing);
}

}  // namespace dotward::linux_machine
