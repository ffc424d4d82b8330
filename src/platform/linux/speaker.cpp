// Choosing the speaker's output from the wiring, and recording beside it.
#include <functional>

#include "core/error.h"
#include "platform/linux/tone_device.h"

namespace dotward::linux_machine {

namespace {

struct TeeTone : SpeakerTone {
  std::unique_ptr<SpeakerTone> speaker, recorder;
  TeeTone(std::unique_ptr<SpeakerTone> s, std::unique_ptr<SpeakerTone> r)
      : speaker(std::move(s)), recorder(std::move(r)) {}
  // The speaker waits first; by then the recorder's previous tone has ended too, so the
  // recording follows the speaker's timeline.
  void play(uint16_t divisor, uint16_t periods) override {
    speaker->play(divisor, periods);
    recorder->play(divisor, periods);
  }
  void stopAll() override {
    speaker->stopAll();
    recorder->stopAll();
  }
  void waitIdle() override {
    speaker->waitIdle();
    recorder->waitIdle();
  }
  void stopFromSignal() noexcept override {
    speaker->stopFromSignal();
    recorder->stopFromSignal();
  }
};

// Opens its output on the first tone, so that an output that cannot be opened is a
// run-time error of the keying that needs it, reported like any other.
struct LazyTone : SpeakerTone {
  std::function<std::unique_ptr<SpeakerTone>()> open;
  std::unique_ptr<SpeakerTone> output;
  explicit LazyTone(std::function<std::unique_ptr<SpeakerTone>()> o) : open(std::move(o)) {}
  SpeakerTone& get() {
    if (!output) output = open();
    return *output;
  }
  void play(uint16_t divisor, uint16_t periods) override { get().play(divisor, periods); }
  void stopAll() override {
    if (output) output->stopAll();
  }
  void waitIdle() override {
    if (output) output->waitIdle();
  }
  void stopFromSignal() noexcept override {
    if (output) output->stopFromSignal();
  }
};

std::unique_ptr<SpeakerTone> lazy(std::function<std::unique_ptr<SpeakerTone>()> open) {
  return std::make_unique<LazyTone>(std::move(open));
}

}  // namespace

std::unique_ptr<SpeakerTone> makeTeeTone(std::unique_ptr<SpeakerTone> speaker,
                                         std::unique_ptr<SpeakerTone> recorder) {
  return std::make_unique<TeeTone>(std::move(speaker), std::move(recorder));
}

std::unique_ptr<SpeakerTone> makeSpeaker(const SpeakerWiring& wiring) {
  std::unique_ptr<SpeakerTone> speaker;
  switch (wiring.kind) {
    case SpeakerKind::automatic:
      try {
        speaker = makeAlsaTone("");
      } catch (const RuntimeError&) {
        speaker = pcSpeakerPresent("") ? makePcSpeakerTone("") : makeSilentSpeaker();
      }
      break;
    case SpeakerKind::alsa:
      speaker = lazy([device = wiring.device] { return makeAlsaTone(device); });
      break;
    case SpeakerKind::pcspkr:
      speaker = makePcSpeakerTone(wiring.device);
      break;
    case SpeakerKind::wav:
      speaker = lazy([file = wiring.device] { return makeWavTone(file); });
      break;
    case SpeakerKind::silent:
      speaker = makeSilentSpeaker();
      break;
  }
  if (!wiring.record.empty())
    speaker =
        makeTeeTone(std::move(speaker), lazy([file = wiring.record] { return makeWavTone(file); }));
  return speaker;
}

}  // namespace dotward::linux_machine
