// The speaker's tone generator on this machine: a sound card, the PC speaker, a WAV file,
// or silence, each keeping the timeline of the PC's generator with its queue of one sound.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "platform/linux/device_map.h"
#include "platform/linux/pacing.h"
#include "platform/machine.h"

namespace dotward::linux_machine {

struct SpeakerTone : ToneGenerator {
  // Silences the output with async-signal-safe calls only (where the output would go on
  // sounding after the process ends).
  virtual void stopFromSignal() noexcept {}
};

// Sound through ALSA, on `pcm` ("default" when empty). Throws RuntimeError("Device
// unavailable") when the PCM cannot be opened and set up.
std::unique_ptr<SpeakerTone> makeAlsaTone(const std::string& pcm);

// The PC speaker through an evdev SND_TONE device (`device`, or the first that has one),
// else KIOCSOUND on the console. Opened on the first tone: "Device unavailable" then.
std::unique_ptr<SpeakerTone> makePcSpeakerTone(const std::string& device);
// True when a PC-speaker device can be opened now.
bool pcSpeakerPresent(const std::string& device);

// Every tone recorded to a WAV file, paced by the monotonic clock. The file is created on
// construction ("Device unavailable" when it cannot be) and valid after every write.
std::unique_ptr<SpeakerTone> makeWavTone(const std::string& file);
std::unique_ptr<SpeakerTone> makeWavTone(const std::string& file, Pacing& pacing);
inline constexpr uint32_t wavSampleRate = 16000;  // Hz: sidetones up to 8 kHz

// Keeps the timing, sounds nothing.
std::unique_ptr<SpeakerTone> makeSilentSpeaker();

// `speaker` sounds; `recorder` gets every call as well, after it.
std::unique_ptr<SpeakerTone> makeTeeTone(std::unique_ptr<SpeakerTone> speaker,
                                         std::unique_ptr<SpeakerTone> recorder);

// The speaker the wiring asks for; `auto` tries ALSA, then the PC speaker, then silence.
std::unique_ptr<SpeakerTone> makeSpeaker(const SpeakerWiring& wiring);

}  // namespace dotward::linux_machine
