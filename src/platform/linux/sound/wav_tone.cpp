// The speaker's timeline recorded to a WAV file (16-bit mono) through libsndfile, paced
// by the monotonic clock: a gap in the keying is silence in the file, as long as it was.
// Samples are written up to the present at every call, so the file shows what has been
// heard; the header is rewritten on every write, so a recording cut off by a crash or a
// power failure is still a valid file. The files are plain PCM WAV (format tag 1), which
// every reader takes; libsndfile's RF64 would write the extensible format that many
// refuse. A WAV file cannot pass 4 GB, and some readers stop at 2, so a recording that
// reaches wavFramesPerFile goes on in beacon-2.wav, beacon-3.wav, ...: about 18 hours
// of sound at 16 kHz per file, nothing lost. A file an earlier run left is recorded on at
// its end, so a restart loses nothing either.
#include <fcntl.h>
#include <sndfile.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>

#include "platform/linux/os/exclusive_lock.h"
#include "platform/linux/os/os_fault.h"
#include "platform/linux/sound/tone_device.h"
#include "platform/linux/sound/tone_renderer.h"
#include "platform/linux/time/pacing.h"
#include "platform/timer.h"

namespace dotward::linux_machine {

namespace {

// Opens `path` for recording, its header following every write: a new 16-bit mono PCM
// WAV file, or one that an earlier run left, which the recording goes on at the end of
// (a restarted beacon keeps what was recorded before). `frames` is what it already holds.
// A file of another kind is not touched: a fault.
SNDFILE* openWav(const std::string& path, uint64_t& frames, Fault& fault) {
  SF_INFO info{};
  const int pcm = SF_FORMAT_WAV | SF_FORMAT_PCM_16;
  frames = 0;
  errno = 0;
  const bool exists = access(path.c_str(), F_OK) == 0;
  SNDFILE* file = nullptr;
  if (exists) {
    file = sf_open(path.c_str(), SFM_RDWR, &info);
    if (file != nullptr && (info.format != pcm || info.channels != 1 ||
                            info.samplerate != static_cast<int>(wavSampleRate))) {
      sf_close(file);
      fault = deviceFault("wav " + path, 0);
      fault.osText = "not a 16 kHz mono 16-bit PCM WAV file; move it away to record";
      return nullptr;
    }
    if (file != nullptr) {
      sf_seek(file, 0, SEEK_END);
      frames = static_cast<uint64_t>(info.frames);
    }
  } else {
    info.samplerate = static_cast<int>(wavSampleRate);
    info.channels = 1;
    info.format = pcm;
    file = sf_open(path.c_str(), SFM_WRITE, &info);
  }
  if (file == nullptr) {
    // libsndfile leaves errno as its probing left it: it counts only for a system error.
    const bool systemError = sf_error(nullptr) == SF_ERR_SYSTEM;
    fault = deviceFault("wav " + path, systemError ? errno : 0);
    if (exists && !systemError)
      fault.osText = "not a WAV file libsndfile can read; move it away to record";
    return nullptr;
  }
  sf_command(file, SFC_SET_UPDATE_HEADER_AUTO, nullptr, SF_TRUE);
  return file;
}

struct WavTone : SpeakerTone {
  Pacing& pacing;
  double origin;
  ToneRenderer renderer{wavSampleRate};
  std::string path;  // the file being written
  std::string firstPath;
  uint64_t framesPerFile;
  SNDFILE* file;
  uint64_t framesInFile;
  int fileNumber = 1;

  WavTone(std::string p, SNDFILE* f, uint64_t frames, Pacing& c, uint64_t perFile)
      : pacing(c),
        origin(c.now()),
        path(p),
        firstPath(std::move(p)),
        framesPerFile(perFile),
        file(f),
        framesInFile(frames) {}
  ~WavTone() override {
    renderTo(std::min(renderer.sampleOf(periodNow()), renderer.endSample()));
    if (file != nullptr) sf_close(file);
    if (lock >= 0) ::close(lock);
  }
  int lock = -1;  // the first file locked for the run: one keyer records to a set of files

  // Closes the full file and starts the next one.
  Fault nextFile() {
    sf_close(file);
    file = nullptr;
    path = continuationName(firstPath, ++fileNumber);
    Fault fault;
    file = openWav(path, framesInFile, fault);
    return fault;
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
      if (file == nullptr) return deviceFault("wav " + path, EIO);
      if (framesInFile >= framesPerFile)
        if (Fault fault = nextFile()) return fault;
      if (framesInFile >= framesPerFile) continue;  // an earlier run filled this one too
      size_t n = static_cast<size_t>(
          std::min<uint64_t>({4096, sample - renderer.position(), framesPerFile - framesInFile}));
      renderer.render(buffer, n);
      if (sf_write_short(file, buffer, static_cast<sf_count_t>(n)) != static_cast<sf_count_t>(n))
        return deviceFault("wav " + path, sf_error(file) == SF_ERR_SYSTEM ? EIO : 0);
      framesInFile += n;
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

std::string continuationName(const std::string& path, int number) {
  const size_t slash = path.find_last_of('/');
  size_t dot = path.find_last_of('.');
  if (dot == std::string::npos || (slash != std::string::npos && dot < slash) ||
      dot == (slash == std::string::npos ? 0 : slash + 1))
    dot = path.size();
  return path.substr(0, dot) + "-" + std::to_string(number) + path.substr(dot);
}

std::unique_ptr<SpeakerTone> makeWavTone(const std::string& path, Pacing& pacing, Fault& fault,
                                         uint64_t framesPerFile) {
  // A file another keyer records to is refused before it is touched (a new one is locked as
  // soon as it is made).
  const bool exists = access(path.c_str(), F_OK) == 0;
  int lock = exists ? ::open(path.c_str(), O_RDONLY | O_CLOEXEC) : -1;
  if (lock >= 0 && lockExclusively(lock) != 0) {
    ::close(lock);
    const std::string holder = lockHolder(path);
    fault = deviceFault("wav " + path, EWOULDBLOCK);
    fault.osText = "in use by " + (holder.empty() ? std::string("another process") : holder);
    return nullptr;
  }
  uint64_t frames;
  SNDFILE* file = openWav(path, frames, fault);
  if (file == nullptr) {
    if (lock >= 0) ::close(lock);
    return nullptr;
  }
  if (lock < 0 && (lock = ::open(path.c_str(), O_RDONLY | O_CLOEXEC)) >= 0) lockExclusively(lock);
  auto tone =
      std::make_unique<WavTone>(path, file, frames, pacing, std::max<uint64_t>(1, framesPerFile));
  tone->lock = lock;
  return tone;
}

}  // namespace dotward::linux_machine
