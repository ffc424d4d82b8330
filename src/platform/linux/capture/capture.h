// A receiver's audio on this machine, for hearing the beacon: a capture device through
// ALSA, signed 16-bit mono samples from a FIFO, or a recording; each block on the key
// log's clock (CLOCK_MONOTONIC). Also the keying's own key changes for the listener, and
// the files its verdicts go to.
#pragma once

#include <atomic>
#include <cstddef>
#include <memory>
#include <string>
#include <vector>

#include "platform/audio_input.h"
#include "platform/linux/sound/tone_device.h"
#include "platform/linux/time/pacing.h"
#include "platform/linux/wiring/device_map.h"

namespace dotward::linux_machine {

// The input [monitor] names, on `pacing`'s clock. Nothing is opened here: the first read
// opens it, and a read after it was lost opens it again (at most once a second).
std::unique_ptr<AudioInput> makeCapture(const MonitorWiring& wiring, Pacing& pacing);

// ALSA capture of `pcm` at `rate` (ALSA resamples where the device has no such rate); each
// block's time from the PCM's delay at the read.
std::unique_ptr<AudioInput> makeAlsaCapture(const std::string& pcm, unsigned rate, Pacing& pacing);
// Samples from a FIFO opened without blocking: a writer that stalls is quiet, one that
// closes is lost until one opens it again; the FIFO is opened again for it.
std::unique_ptr<AudioInput> makeFifoCapture(const std::string& path, unsigned rate, Pacing& pacing);
// A recording played on the clock as if it were heard now: from its first read on, a block
// is given when the clock has reached its end; after its end, quiet.
std::unique_ptr<AudioInput> makeFilePlayback(const std::string& path, Pacing& pacing);

// "" when the input can be opened now, else why not (for --check; a FIFO without a writer
// opens).
std::string captureProblem(const MonitorWiring& wiring);
// The same for each kind: "alsa PCM: why", "FILE: why".
std::string alsaCaptureProblem(const std::string& pcm);
std::string filePlaybackProblem(const std::string& path);

// A recording read whole, any rate libsndfile reads, the first channel: samples at full
// scale. "" or why it cannot be read (the file named).
struct Recording {
  std::vector<float> samples;
  double rate = 0;
};
std::string readRecording(const std::string& path, Recording& out);

// The key changes from the keying's thread to the listener's: a ring of fixed size that
// put() never waits on (one writer, one reader, no lock). A change that finds it full is
// dropped and counted.
class KeyRing : public KeyFeed {
 public:
  void put(double atS, bool down) noexcept;
  void take(std::vector<KeyChange>& out) override;
  size_t dropped() const { return lost.load(std::memory_order_relaxed); }

 private:
  static constexpr size_t capacity = 4096;
  KeyChange slots[capacity];
  std::atomic<size_t> head{0}, tail{0}, lost{0};
  bool lastDown = false;  // the writer's own: a repeated byte is no change
  bool any = false;
};

// The speaker with each audible tone put into `ring` as it will be heard: down at its
// start, up at its end.
std::unique_ptr<SpeakerTone> withHeardTones(std::unique_ptr<SpeakerTone> speaker, KeyRing& ring,
                                            Pacing& pacing);

// The verdict files of [monitor]: the table appended whole rows at a time
// (appendWholeLine), the metrics written beside and renamed into place; both opened
// through no symbolic link, "" names none.
std::unique_ptr<VerdictFiles> makeVerdictFiles(const std::string& log, const std::string& metrics);

}  // namespace dotward::linux_machine
