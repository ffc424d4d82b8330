// The speaker's timeline recorded to a WAV file (16-bit mono) through libsndfile, paced
// by the monotonic clock: a gap in the keying is silence in the file, as long as it was.
// Samples are written up to the present at every call, so the file shows what has been
// heard; the header is rewritten on every write, so a recording cut off by a crash or a
// power failure is still a valid file. RF64 is used past 4 GB, plain WAV below.
#include <sndfile.h>

#include <algorithm>
#include <cmath>

#include "core/error.h"
#include "platform/linux/pacing.h"
#include "platform/linux/tone_device.h"
#include "platform/linux/tone_renderer.h"

namespace dotward::linux_machine {

namespace {

struct WavTone : SpeakerTone {
  Pacing& pacing;
  double origin;
  ToneRenderer renderer{wavSampleRate};
  SNDFILE* file = nullptr;

  WavTone(const std::string& path, Pacing& p) : pacing(p), origin(p.now()) {
    SF_INFO info{};
    info.samplerate = static_cast<int>(wavSampleRate);
    info.channels = 1;
    info.format = SF_FORMAT_RF64 | SF_FORMAT_PCM_16;
    file = sf_open(path.c_str(), SFM_WRITE, &info);
    if (file == nullptr) raiseError("Device unavailable");
    sf_command(file, SFC_RF64_AUTO_DOWNGRADE, nullptr, SF_TRUE);
    sf_command(file, SFC_SET_UPDATE_HEADER_AUTO, nullptr, SF_TRUE);
  }
  ~WavTone() override {
    try {
      renderTo(std::min(renderer.sampleOf(periodNow()), renderer.endSample()));
    } catch (const RuntimeError&) {
    }
    sf_close(file);
  }

  uint64_t periodNow() const {
    double elapsed = std::max(0.0, pacing.now() - origin);
    return static_cast<uint64_t>(std::floor(elapsed * timerClock / timerPeriodClocks));
  }
  double timeOf(uint64_t period) const {
    return origin + static_cast<double>(period) * timerPeriodClocks / timerClock;
  }
  void renderTo(uint64_t sample) {
    int16_t buffer[4096];
    while (renderer.position() < sample) {
      size_t n = static_cast<size_t>(std::min<uint64_t>(4096, sample - renderer.position()));
      renderer.render(buffer, n);
      if (sf_write_short(file, buffer, static_cast<sf_count_t>(n)) != static_cast<sf_count_t>(n))
        raiseError("Device unavailable");
    }
  }

  void play(uint16_t divisor, uint16_t periods) override {
    uint64_t start = periodNow();
    if (renderer.endPeriod() > start) {
      start = renderer.endPeriod();
      pacing.sleepUntil(timeOf(start));
    }
    renderTo(renderer.sampleOf(start));
    renderer.add(TimedTone{start, divisor, periods});
  }
  void stopAll() override {
    renderTo(std::max(renderer.position(), renderer.sampleOf(periodNow())));
    renderer.stop();
  }
  void waitIdle() override {
    uint64_t now = periodNow();
    if (renderer.endPeriod() > now) {
      pacing.sleepUntil(timeOf(renderer.endPeriod()));
      now = renderer.endPeriod();
    }
    renderTo(renderer.sampleOf(now));
  }
};

}  // namespace

std::unique_ptr<SpeakerTone> makeWavTone(const std::string& file, Pacing& pacing) {
  return std::make_unique<WavTone>(file, pacing);
}

std::unique_ptr<SpeakerTone> makeWavTone(const std::string& file) {
  return makeWavTone(file, monotonicPacing());
}

}  // namespace dotward::linux_machine
