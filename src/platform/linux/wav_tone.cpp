// The speaker's timeline recorded to a WAV file (16-bit mono) through libsndfile, paced
// by the monotonic clock: a gap in the keying is silence in the file, as long as it was.
// Samples are written up to the present at every call, so the file shows what has been
// heard; the header is rewritten on every write, so a recording cut off by a crash or a
// power failure is still a valid file. RF64 is used past 4 GB, plain WAV below.
#include <sndfile.h>

#include <algorithm>
#include <cerrno>
#include <cmath>

#include "platform/linux/os_fault.h"
#include "platform/linux/pacing.h"
#include "platform/linux/tone_device.h"
#include "platform/linux/tone_renderer.h"
#include "platform/timer.h"

namespace dotward::linux_machine {

namespace {

struct WavTone : SpeakerTone {
  Pacing& pacing;
  double origin;
  ToneRenderer renderer{wavSampleRate};
  std::string path;
  SNDFILE* file;

  WavTone(std::string p, SNDFILE* f, Pacing& c)
      : pacing(c), origin(c.now()), path(std::move(p)), file(f) {}
  ~WavTone() override {
    renderTo(std::min(renderer.sampleOf(periodNow()), renderer.endSample()));
    sf_close(file);
  }

  uint64_t periodNow() const {
    double elapsed = std::max(0.0, pacing.now() - origin);
    return static_cast<uint64_t>(std::floor(elapsed * timer::periodsPerSecond));
  }
  double timeOf(uint64_t period) const {
    return origin + static_cast<double>(period) * timer::periodSeconds;
  }
  // Renders up to `sample`; a fault when the file takes fewer samples than given.
  Fault renderTo(uint64_t sample) {
    int16_t buffer[4096];
    while (renderer.position() < sample) {
      size_t n = static_cast<size_t>(std::min<uint64_t>(4096, sample - renderer.position()));
      renderer.render(buffer, n);
      if (sf_write_short(file, buffer, static_cast<sf_count_t>(n)) != static_cast<sf_count_t>(n))
        return deviceFault("wav " + path, sf_error(file) == SF_ERR_SYSTEM ? EIO : 0);
    }
    return {};
  }

  Fault play(uint16_t divisor, uint16_t periods) override {
    uint64_t start = periodNow();
    if (renderer.endPeriod() > start) {
      start = renderer.endPeriod();
      pacing.sleepUntil(timeOf(start));
    }
    if (Fault fault = renderTo(renderer.sampleOf(start))) return fault;
    renderer.add(TimedTone{start, divisor, periods});
    return {};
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

std::unique_ptr<SpeakerTone> makeWavTone(const std::string& path, Pacing& pacing, Fault& fault) {
  SF_INFO info{};
  info.samplerate = static_cast<int>(wavSampleRate);
  info.channels = 1;
  info.format = SF_FORMAT_RF64 | SF_FORMAT_PCM_16;
  errno = 0;
  SNDFILE* file = sf_open(path.c_str(), SFM_WRITE, &info);
  if (file == nullptr) {
    fault = deviceFault("wav " + path, errno);
    return nullptr;
  }
  sf_command(file, SFC_RF64_AUTO_DOWNGRADE, nullptr, SF_TRUE);
  sf_command(file, SFC_SET_UPDATE_HEADER_AUTO, nullptr, SF_TRUE);
  return std::make_unique<WavTone>(path, file, pacing);
}

}  // namespace dotward::linux_machine
