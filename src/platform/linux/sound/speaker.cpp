// Choosing the speaker's output from the wiring, and recording beside it.
#include <functional>
#include <string>

#include "platform/linux/sound/tone_device.h"

namespace dotward::linux_machine {

namespace {

// A recording beside the speaker. It is a side matter: when it fails (a full disk, a file
// that cannot be opened) it is said once and stops, and the speaker keys on.
struct TeeTone : SpeakerTone {
  std::unique_ptr<SpeakerTone> speaker, recorder;
  std::string file;
  Notices notices;
  bool recorded = false;  // a tone was handed to the recording
  TeeTone(std::unique_ptr<SpeakerTone> s, std::unique_ptr<SpeakerTone> r, std::string f, Notices n)
      : speaker(std::move(s)), recorder(std::move(r)), file(std::move(f)), notices(std::move(n)) {}
  // The speaker waits first; by then the recorder's previous tone has ended too, so the
  // recording follows the speaker's timeline.
  Fault play(uint16_t divisor, uint16_t periods) override {
    if (Fault fault = speaker->play(divisor, periods)) return fault;
    recorded = recorded || recorder != nullptr;
    if (recorder)
      if (Fault fault = recorder->play(divisor, periods)) stopRecording(fault);
    return {};
  }
  void stopRecording(const Fault& fault) {
    // Closed here, so that the file keeps what was recorded, with its header.
    recorder.reset();
    if (notices)
      notices("recording to " + file + " stopped: " +
              (fault.osText.empty() ? std::string("it cannot be written") : fault.osText) +
              "; keying goes on without it");
  }
  void stopAll() override {
    speaker->stopAll();
    if (recorder) recorder->stopAll();
  }
  void waitIdle() override {
    speaker->waitIdle();
    if (recorder) recorder->waitIdle();
    // A write the recording's thread failed since the last tone.
    if (recorder && recorded)
      if (Fault fault = recorder->ready()) stopRecording(fault);
  }
  void stopFromSignal() noexcept override {
    speaker->stopFromSignal();
    if (recorder) recorder->stopFromSignal();
  }
  void guardWith(DeviceKeeper& guardian) override { speaker->guardWith(guardian); }
  double latency() override { return speaker->latency(); }
  void firstHeardIn(double seconds) override { speaker->firstHeardIn(seconds); }
  double nextStart() override { return speaker->nextStart(); }
  Fault ready() override { return speaker->ready(); }
};

// Opens its output on the first tone, so that an output that cannot be opened is a
// run-time error of the keying that needs it, reported like any other.
using Opener = std::function<std::unique_ptr<SpeakerTone>(Fault&)>;

struct LazyTone : SpeakerTone {
  Opener open;
  bool queued;  // a sound card, whose latency is known once it is open
  std::unique_ptr<SpeakerTone> output;
  LazyTone(Opener o, bool q) : open(std::move(o)), queued(q) {}
  Fault play(uint16_t divisor, uint16_t periods) override {
    Fault fault;
    if (!output) output = open(fault);
    return output ? output->play(divisor, periods) : fault;
  }
  void stopAll() override {
    if (output) output->stopAll();
  }
  void waitIdle() override {
    if (output) output->waitIdle();
  }
  void stopFromSignal() noexcept override {
    if (output) output->stopFromSignal();
  }
  double latency() override {
    Fault ignored;  // told by the first tone
    if (!output && queued) output = open(ignored);
    return output ? output->latency() : 0;
  }
  void firstHeardIn(double seconds) override {
    if (output) output->firstHeardIn(seconds);
  }
  double nextStart() override { return output ? output->nextStart() : 0; }
  Fault ready() override {
    Fault fault;
    if (!output) output = open(fault);
    return output ? output->ready() : fault;
  }
};

std::unique_ptr<SpeakerTone> lazy(Opener open, bool queued = false) {
  return std::make_unique<LazyTone>(std::move(open), queued);
}

}  // namespace

std::string describeSpeaker(const SpeakerWiring& wiring) {
  const std::string named = wiring.device.empty() ? "" : " " + wiring.device;
  switch (wiring.kind) {
    case SpeakerKind::automatic:
      return "auto";
    case SpeakerKind::alsa:
      return "alsa" + (named.empty() ? std::string(" default") : named);
    case SpeakerKind::pcspkr:
      return "pcspkr" + named;
    case SpeakerKind::wav:
      return "wav" + named;
    case SpeakerKind::silent:
      break;
  }
  return "silent";
}

std::unique_ptr<SpeakerTone> makeSpeaker(const SpeakerWiring& wiring, Pacing& pacing,
                                         std::string* chosen, Notices notices) {
  std::unique_ptr<SpeakerTone> speaker;
  std::string choice = describeSpeaker(wiring);
  switch (wiring.kind) {
    case SpeakerKind::automatic: {
      Fault ignored;
      speaker = makeAlsaTone("", pacing, ignored);
      choice = "alsa default";
      if (!speaker && pcSpeakerPresent("")) {
        speaker = makePcSpeakerTone("", pacing);
        choice = "pcspkr";
      } else if (!speaker) {
        speaker = makeSilentSpeaker(pacing);
        choice = noSpeakerFound;
      }
      break;
    }
    case SpeakerKind::alsa:
      speaker = lazy([device = wiring.device,
                      &pacing](Fault& fault) { return makeAlsaTone(device, pacing, fault); },
                     true);
      break;
    case SpeakerKind::pcspkr:
      speaker = makePcSpeakerTone(wiring.device, pacing);
      break;
    case SpeakerKind::wav:
      speaker = lazy([file = wiring.device, &pacing](Fault& fault) {
        return makeWavTone(file, pacing, fault);
      });
      break;
    case SpeakerKind::silent:
      speaker = makeSilentSpeaker(pacing);
      break;
  }
  if (!wiring.record.empty())
    speaker = std::make_unique<TeeTone>(
        std::move(speaker), lazy([file = wiring.record, &pacing](Fault& fault) {
          return makeWavTone(file, pacing, fault, wavFramesPerFile, true);
        }),
        wiring.record, std::move(notices));
  if (!wiring.record.empty()) choice += " and recorded to " + wiring.record;
  if (chosen != nullptr) *chosen = choice;
  return speaker;
}

}  // namespace dotward::linux_machine
