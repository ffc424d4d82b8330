// The speaker's tone generator on this machine: a sound card, the PC speaker, a WAV file,
// or silence, each keeping the timeline of the PC's generator with its queue of one sound.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <utility>

#include "platform/linux/ports/keeper.h"
#include "platform/linux/ports/port_router.h"
#include "platform/linux/time/pacing.h"
#include "platform/linux/wiring/device_map.h"
#include "platform/linux/wiring/notices.h"
#include "platform/machine.h"

namespace dotward::linux_machine {

struct SpeakerTone : ToneGenerator {
  // Silences the output with async-signal-safe calls only (where the output would go on
  // sounding after the process ends).
  virtual void stopFromSignal() noexcept {}
  // An output that would go on sounding after the process ends (the PC speaker) hands its
  // descriptor to `guardian` when it opens, so that a killed keyer leaves it silent.
  virtual void guardWith(DeviceKeeper&) {}
  // When a tone handed now would begin to sound, on the pacing clock: the end of the
  // timeline as heard, or now and the latency when nothing is queued. 0 before the output
  // is opened (as soon as it can).
  virtual double nextStart() { return 0; }
  // Opens an output that opens on its first tone; the fault play would give.
  virtual Fault ready() { return {}; }
};

// A speaker around another, forwarding every call to it; a decorator overrides what it adds to.
struct ForwardingTone : SpeakerTone {
  std::unique_ptr<SpeakerTone> speaker;
  explicit ForwardingTone(std::unique_ptr<SpeakerTone> s) : speaker(std::move(s)) {}
  Fault play(uint16_t divisor, uint16_t periods) override {
    return speaker->play(divisor, periods);
  }
  void stopAll() override { speaker->stopAll(); }
  void waitIdle() override { speaker->waitIdle(); }
  double latency() override { return speaker->latency(); }
  void firstHeardIn(double seconds) override { speaker->firstHeardIn(seconds); }
  double nextStart() override { return speaker->nextStart(); }
  Fault ready() override { return speaker->ready(); }
  void stopFromSignal() noexcept override { speaker->stopFromSignal(); }
  void guardWith(DeviceKeeper& guardian) override { speaker->guardWith(guardian); }
};

// The speaker with the PTT line ([ptt]) following its audible tones as it follows a
// port's key: raised the lead before a tone is heard (the rise waits for the line's
// minimum off, and the tone with it, silence filling the timeline), held while tones follow
// within the tail, dropped the tail after the last has been heard. Without a PTT line the
// speaker itself.
std::unique_ptr<SpeakerTone> withPtt(std::unique_ptr<SpeakerTone> speaker, PortRouter& router,
                                     Pacing& pacing);

// Each output keeps its time on one Pacing. An output that cannot be opened gives
// nullptr and the fault; one that fails later returns the fault from play.

// Sound through ALSA, on `pcm` ("default" when empty), opened and set up at once.
std::unique_ptr<SpeakerTone> makeAlsaTone(const std::string& pcm, Pacing& pacing, Fault& fault);

// The PC speaker through an evdev SND_TONE device (`device`, or the first that has one),
// else KIOCSOUND on the console. Opened on the first tone, whose play gives the fault.
std::unique_ptr<SpeakerTone> makePcSpeakerTone(const std::string& device, Pacing& pacing);
// Sounds `divisor` on an open PC speaker (0: silence): an evdev SND_TONE device, else a
// console taking KIOCSOUND. Async-signal-safe.
void soundPcSpeaker(int fd, bool evdev, uint16_t divisor);
// True when a PC-speaker device can be opened now.
bool pcSpeakerPresent(const std::string& device);

// Every tone recorded to a plain 16-bit mono PCM WAV file, created at once and valid after
// every write. After `framesPerFile` samples the recording goes on in the next file of
// continuationName, so that no file passes what every WAV reader takes.
inline constexpr uint32_t wavSampleRate = 16000;                   // Hz: sidetones up to 8 kHz
inline constexpr uint64_t wavFramesPerFile = (1ull << 30) - 4096;  // below 2 GB of samples
// The samples are written by a thread of the recording's own, so a busy disk delays no
// tone; a write that fails is the fault of the next call (play, or ready() after waitIdle,
// which returns once the file holds every tone handed). `beside`: a recording beside the
// speaker, which fails when its disk falls a minute behind; the WAV output waits instead.
std::unique_ptr<SpeakerTone> makeWavTone(const std::string& file, Pacing& pacing, Fault& fault,
                                         uint64_t framesPerFile = wavFramesPerFile,
                                         bool beside = false);
// Waits until every recording open has written the samples it was handed (for the tests).
void flushRecordings();
// The name of the `number`th file of a recording: "beacon.wav", 2 -> "beacon-2.wav".
std::string continuationName(const std::string& file, int number);

// Keeps the timing, sounds nothing.
std::unique_ptr<SpeakerTone> makeSilentSpeaker(Pacing& pacing);

// The speaker the wiring asks for; `auto` tries ALSA, then the PC speaker, then silence.
// Outputs named in the wiring are opened on the first tone, so that one that cannot be
// opened is a fault of the keying that needs it. `chosen`, when given, is set to what
// stands behind the speaker, as the operator's notices name it: "alsa default",
// "silent: no sound card, no PC speaker", "... and recorded to beacon.wav". A recording
// that fails (or cannot be opened) stops with one notice; only the output's own faults
// reach the caller.
std::unique_ptr<SpeakerTone> makeSpeaker(const SpeakerWiring& wiring, Pacing& pacing,
                                         std::string* chosen = nullptr, Notices notices = {});

// The output the wiring names, without its recording: "auto", "alsa default", "alsa hw:1",
// "pcspkr", "pcspkr /dev/input/event3", "wav beacon.wav", "silent".
std::string describeSpeaker(const SpeakerWiring& wiring);

// The text of an automatic choice that found no output.
inline constexpr const char* noSpeakerFound = "silent: no sound card, no PC speaker";

}  // namespace dotward::linux_machine
