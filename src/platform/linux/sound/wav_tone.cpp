// The speaker's timeline recorded to a WAV file (16-bit mono) through libsndfile, paced
// by the monotonic clock: a gap in the keying is silence in the file, as long as it was.
// Samples are written up to the present at every call, so the file shows what has been
// heard; the header is rewritten on every write, so a recording cut off by a crash or a
// power failure is still a valid file. The files are plain PCM WAV (format tag 1), which
// every reader takes; libsndfile's RF64 would write the extensible format that many
// refuse. A WAV file cannot pass 4 GB, and some readers stop at 2, so a recording that
// reaches wavFramesPerFile goes on in beacon-2.wav, beacon-3.wav, ...: about 18 hours
// of sound at 16 kHz per file, nothing lost. A file an earlier run left is recorded on at
// its end, so a restart loses nothing either. libsndfile writes the format; the file is
// read and written through our own descriptor (see WavFile).
#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <sndfile.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <system_error>
#include <thread>
#include <vector>

#include "platform/linux/os/exclusive_lock.h"
#include "platform/linux/os/file_device.h"
#include "platform/linux/os/os_fault.h"
#include "platform/linux/sound/tone_device.h"
#include "platform/linux/sound/tone_renderer.h"
#include "platform/linux/time/pacing.h"
#include "platform/timer.h"

namespace dotward::linux_machine {

namespace {

// The recording's file as libsndfile reads and writes it, through our own descriptor: it
// is opened as every file written while keying is (file_device.h), and a write that fails
// keeps its errno ("No space left on device"), which libsndfile's own I/O would not tell.
struct WavFile {
  int fd = -1;
  off_t length = 0;  // the file's length as written so far
  int error = 0;     // errno of the last write that failed
  ~WavFile() {
    if (fd >= 0) ::close(fd);
  }
};

WavFile& io(void* file) { return *static_cast<WavFile*>(file); }

sf_count_t fileLength(void* file) {
  struct stat st {};
  return ::fstat(io(file).fd, &st) == 0 ? st.st_size : -1;
}
sf_count_t seekFile(sf_count_t offset, int whence, void* file) {
  return ::lseek(io(file).fd, offset, whence);
}
sf_count_t tellFile(void* file) { return ::lseek(io(file).fd, 0, SEEK_CUR); }
sf_count_t readFile(void* bytes, sf_count_t count, void* file) {
  sf_count_t done = 0;
  while (done < count) {
    const ssize_t n =
        ::read(io(file).fd, static_cast<char*>(bytes) + done, static_cast<size_t>(count - done));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    done += n;
  }
  return done;
}
// Whole or nothing: samples that a full disk cuts short are taken back, so that the file
// never ends in half a sample and its header stays true.
sf_count_t writeFile(const void* bytes, sf_count_t count, void* file) {
  WavFile& f = io(file);
  const off_t start = ::lseek(f.fd, 0, SEEK_CUR);
  sf_count_t done = 0;
  while (done < count) {
    const ssize_t n = fileDeviceWrite(f.fd, static_cast<const char*>(bytes) + done,
                                      static_cast<size_t>(count - done));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      f.error = n < 0 ? errno : EIO;
      if (start >= 0 && start + done > f.length)
        while (::ftruncate(f.fd, std::max(start, f.length)) != 0 && errno == EINTR) {
        }
      if (start >= 0) ::lseek(f.fd, start, SEEK_SET);
      return 0;
    }
    done += n;
  }
  if (start >= 0) f.length = std::max<off_t>(f.length, start + static_cast<off_t>(count));
  return count;
}

SF_VIRTUAL_IO fileIo{fileLength, seekFile, readFile, writeFile, tellFile};

struct OpenWav {
  std::unique_ptr<WavFile> file;
  SNDFILE* sound = nullptr;
  uint64_t frames = 0;  // what the file already holds
};

// Opens `path` for recording, its header following every write: a new 16-bit mono PCM
// WAV file, or one that an earlier run left, which the recording goes on at the end of
// (a restarted beacon keeps what was recorded before). A file of another kind is not
// touched: a fault.
OpenWav openWav(const std::string& path, Fault& fault) {
  OpenWav out;
  out.file = std::make_unique<WavFile>();
  std::string problem;
  out.file->fd = openFileDevice(path, O_RDWR | O_CREAT, &problem);
  if (out.file->fd < 0) {
    fault = deviceFault("wav " + path, errno);
    fault.osText = problem;
    return {};
  }
  // A file another keyer records to is refused before anything is written to it.
  if (lockExclusively(out.file->fd) != 0) {
    const std::string holder = lockHolder(path);
    fault = deviceFault("wav " + path, EWOULDBLOCK);
    fault.osText = "in use by " + (holder.empty() ? std::string("another process") : holder);
    return {};
  }
  out.file->length = static_cast<off_t>(fileLength(out.file.get()));
  const bool exists = out.file->length > 0;
  SF_INFO info{};
  const int pcm = SF_FORMAT_WAV | SF_FORMAT_PCM_16;
  if (!exists) {
    info.samplerate = static_cast<int>(wavSampleRate);
    info.channels = 1;
    info.format = pcm;
  }
  out.sound = sf_open_virtual(&fileIo, exists ? SFM_RDWR : SFM_WRITE, &info, out.file.get());
  if (out.sound != nullptr && exists &&
      (info.format != pcm || info.channels != 1 ||
       info.samplerate != static_cast<int>(wavSampleRate))) {
    sf_close(out.sound);
    fault = deviceFault("wav " + path, 0);
    fault.osText = "not a 16 kHz mono 16-bit PCM WAV file; move it away to record";
    return {};
  }
  if (out.sound == nullptr) {
    const int error = out.file->error;
    fault = deviceFault("wav " + path, error);
    if (error == 0)
      fault.osText = exists ? "not a WAV file libsndfile can read; move it away to record"
                            : sf_strerror(nullptr);
    return {};
  }
  if (exists) {
    sf_seek(out.sound, 0, SEEK_END);
    out.frames = static_cast<uint64_t>(info.frames);
  }
  sf_command(out.sound, SFC_SET_UPDATE_HEADER_AUTO, nullptr, SF_TRUE);
  return out;
}

// The recordings open now, for flushRecordings.
std::mutex recordingsLock;
std::vector<struct WavTone*> recordings;

// Samples are rendered as the keying hands its tones over, and written to the file by a
// thread of the recording's own, so that a busy disk delays no tone: the queue holds a
// minute of sound. A recording beside the speaker (record =) that the disk cannot keep up
// with stops, as on a full disk; the WAV output itself waits for room instead, since it is
// the keying's own record.
constexpr size_t queuedSamplesMax = 60 * wavSampleRate;

struct WavTone : SpeakerTone {
  Pacing& pacing;
  double origin;
  ToneRenderer renderer{wavSampleRate};
  bool beside;  // a recording beside the speaker
  // The writer's own from here: the file, its continuation, what it holds.
  std::string path;  // the file being written
  std::string firstPath;
  uint64_t framesPerFile;
  OpenWav wav;
  int fileNumber = 1;
  int lock = -1;  // the first file locked for the run: one keyer records to a set of files
  // Between the keying and the writer, under `queueLock`.
  std::mutex queueLock;
  std::condition_variable wake, room;
  std::deque<std::vector<int16_t>> queued;
  size_t queuedSamples = 0;
  bool writing = false, stopping = false;
  Fault failed;  // the first write that failed; the keying's next call reports it
  std::thread writer;

  WavTone(std::string p, OpenWav w, Pacing& c, uint64_t perFile, bool side)
      : pacing(c),
        origin(c.now()),
        beside(side),
        path(p),
        firstPath(std::move(p)),
        framesPerFile(perFile),
        wav(std::move(w)) {
    // The first file's lock is the whole recording's: it is kept when the next file starts.
    if (wav.file) lock = ::fcntl(wav.file->fd, F_DUPFD_CLOEXEC, 0);
    // The keyer's signals are for the main thread, whose handler releases the ports.
    sigset_t all, previous;
    sigfillset(&all);
    pthread_sigmask(SIG_SETMASK, &all, &previous);
    try {
      writer = std::thread([this] { run(); });
    } catch (const std::system_error&) {
      // No thread to be had (a limit on processes): the keying writes the samples itself.
    }
    pthread_sigmask(SIG_SETMASK, &previous, nullptr);
    std::lock_guard<std::mutex> held(recordingsLock);
    recordings.push_back(this);
  }
  ~WavTone() override {
    renderTo(std::min(renderer.sampleOf(periodNow()), renderer.endSample()));
    {
      std::lock_guard<std::mutex> held(queueLock);
      stopping = true;
    }
    wake.notify_one();
    if (writer.joinable()) writer.join();
    {
      std::lock_guard<std::mutex> held(recordingsLock);
      recordings.erase(std::remove(recordings.begin(), recordings.end(), this), recordings.end());
    }
    if (wav.sound != nullptr) sf_close(wav.sound);
    if (lock >= 0) ::close(lock);
  }

  // Closes the full file and starts the next one.
  Fault nextFile() {
    sf_close(wav.sound);
    wav = {};
    path = continuationName(firstPath, ++fileNumber);
    Fault fault;
    wav = openWav(path, fault);
    return fault;
  }

  // The writer's: `samples` into the file, the next one begun where one is full.
  Fault write(const std::vector<int16_t>& samples) {
    size_t done = 0;
    while (done < samples.size()) {
      if (wav.sound == nullptr) return deviceFault("wav " + path, EIO);
      if (wav.frames >= framesPerFile)
        if (Fault fault = nextFile()) return fault;
      if (wav.frames >= framesPerFile) continue;  // an earlier run filled this one too
      const size_t n = static_cast<size_t>(
          std::min<uint64_t>(samples.size() - done, framesPerFile - wav.frames));
      wav.file->error = 0;
      if (sf_write_short(wav.sound, samples.data() + done, static_cast<sf_count_t>(n)) !=
          static_cast<sf_count_t>(n)) {
        const int error = wav.file->error;
        return deviceFault("wav " + path, error != 0                             ? error
                                          : sf_error(wav.sound) == SF_ERR_SYSTEM ? EIO
                                                                                 : 0);
      }
      wav.frames += n;
      done += n;
    }
    return {};
  }

  void run() {
    std::unique_lock<std::mutex> held(queueLock);
    for (;;) {
      wake.wait(held, [this] { return stopping || !queued.empty(); });
      if (queued.empty()) return;
      std::vector<int16_t> samples = std::move(queued.front());
      queued.pop_front();
      writing = true;
      held.unlock();
      Fault fault = failed ? Fault{} : write(samples);
      held.lock();
      writing = false;
      queuedSamples -= samples.size();
      if (fault && !failed) failed = fault;
      room.notify_all();
    }
  }

  // Waits until the writer has written everything queued.
  void flush() {
    std::unique_lock<std::mutex> held(queueLock);
    room.wait(held, [this] { return (queued.empty() && !writing) || !writer.joinable(); });
  }
  Fault failure() {
    std::lock_guard<std::mutex> held(queueLock);
    return failed;
  }

  uint64_t periodNow() const {
    double elapsed = std::max(0.0, pacing.now() - origin);
    return static_cast<uint64_t>(std::floor(elapsed * timer::periodsPerSecond));
  }
  double timeOf(uint64_t period) const {
    return origin + static_cast<double>(period) * timer::periodSeconds;
  }
  // Renders up to `sample` for the writer; the fault of a write that failed before, or of
  // a queue the disk cannot keep up with beside the speaker.
  Fault renderTo(uint64_t sample) {
    while (renderer.position() < sample) {
      std::vector<int16_t> samples(
          static_cast<size_t>(std::min<uint64_t>(4096, sample - renderer.position())));
      renderer.render(samples.data(), samples.size());
      if (!writer.joinable()) {
        if (Fault fault = failed ? failed : write(samples)) return failed = fault;
        continue;
      }
      std::unique_lock<std::mutex> held(queueLock);
      if (failed) return failed;
      if (queuedSamples + samples.size() > queuedSamplesMax) {
        if (beside) {
          failed = deviceFault("wav " + path, 0);
          failed.osText = "its disk is too slow to keep up with the sound";
          return failed;
        }
        room.wait(held, [this] { return queuedSamples <= queuedSamplesMax / 2 || failed; });
      }
      queuedSamples += samples.size();
      queued.push_back(std::move(samples));
      held.unlock();
      wake.notify_one();
    }
    return failure();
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
  double nextStart() override {
    return std::max(pacing.now(), timeOf(std::max(renderer.endPeriod(), periodNow())));
  }
  // The tones handed have ended and are in the file.
  void waitIdle() override {
    uint64_t now = periodNow();
    if (renderer.endPeriod() > now) {
      pacing.sleepUntil(timeOf(renderer.endPeriod()));
      now = renderer.endPeriod();
    }
    renderTo(renderer.sampleOf(now));
    flush();
  }
  // A write that failed since the last tone.
  Fault ready() override { return failure(); }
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
                                         uint64_t framesPerFile, bool beside) {
  OpenWav wav = openWav(path, fault);
  if (wav.sound == nullptr) return nullptr;
  return std::make_unique<WavTone>(path, std::move(wav), pacing,
                                   std::max<uint64_t>(1, framesPerFile), beside);
}

void flushRecordings() {
  std::lock_guard<std::mutex> held(recordingsLock);
  for (WavTone* recording : recordings) recording->flush();
}

}  // namespace dotward::linux_machine
