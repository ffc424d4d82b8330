// The speaker's timeline on a sound card through ALSA: one render thread keeps about
// 100 ms of samples queued in 25 ms periods, rendering silence while nothing sounds, and
// play() sleeps on a condition variable until the render position reaches the end of
// the tone before, so that tones follow each other without a gap.
// Underruns are recovered and counted. The thread never renders more than 1 % ahead of
// real time beyond the buffer, so that a PCM that does not block (a file, null) is paced
// too; a sound card's own clock is far closer than that and blocks first.
#include <alsa/asoundlib.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/linux/os_fault.h"
#include "platform/linux/pacing.h"
#include "platform/linux/tone_device.h"
#include "platform/linux/tone_renderer.h"

namespace dotward::linux_machine {

namespace {

constexpr unsigned alsaRate = 48000;

// ALSA's own diagnostics would go to stderr, over the console's screen; a PCM that
// cannot be opened is reported as "Device unavailable" instead.
void quietAlsa(const char*, int, const char*, int, const char*, ...) {}
constexpr unsigned latencyMicroseconds = 100000;

struct AlsaTone : SpeakerTone {
  std::string name;
  Pacing& pacing;
  snd_pcm_t* pcm;
  snd_pcm_uframes_t bufferFrames = 0, periodFrames = 0;
  ToneRenderer renderer{alsaRate};
  std::mutex mutex;
  std::condition_variable advanced;
  bool quit = false;
  bool failed = false;
  std::atomic<uint64_t> underruns{0};
  std::thread worker;

  AlsaTone(std::string n, Pacing& c, snd_pcm_t* p, snd_pcm_uframes_t buffer,
           snd_pcm_uframes_t period)
      : name(std::move(n)), pacing(c), pcm(p), bufferFrames(buffer), periodFrames(period) {
    worker = std::thread([this] { run(); });
  }
  Fault failure() const { return deviceFault("alsa " + name, EIO); }

  ~AlsaTone() override {
    {
      std::lock_guard lock(mutex);
      quit = true;
    }
    advanced.notify_all();
    worker.join();
    // What is queued is at most the buffer's 100 ms (stopAll has cut the timeline); a
    // PCM that writes a file writes it out only here.
    snd_pcm_drain(pcm);
    snd_pcm_close(pcm);
  }

  void run() {
    double started = pacing.now();
    std::vector<int16_t> samples(periodFrames);
    for (;;) {
      uint64_t position;
      {
        std::lock_guard lock(mutex);
        if (quit) return;
        renderer.render(samples.data(), samples.size());
        position = renderer.position();
      }
      advanced.notify_all();
      if (!writePeriod(samples)) {
        std::lock_guard lock(mutex);
        failed = true;
        advanced.notify_all();
        return;
      }
      if (position > bufferFrames)
        pacing.sleepUntil(started + (position - bufferFrames) / (alsaRate * 1.01));
    }
  }

  bool writePeriod(const std::vector<int16_t>& samples) {
    size_t done = 0;
    while (done < samples.size()) {
      snd_pcm_sframes_t n = snd_pcm_writei(pcm, samples.data() + done, samples.size() - done);
      if (n < 0) {
        if (n == -EPIPE || n == -ESTRPIPE) ++underruns;
        if (snd_pcm_recover(pcm, static_cast<int>(n), 1) < 0) return false;
        continue;
      }
      done += static_cast<size_t>(n);
    }
    return true;
  }

  // The tone joins the timeline at once, so the render thread can never pass its start;
  // the caller is then held until the tone before has been rendered to its end.
  Fault play(uint16_t divisor, uint16_t periods) override {
    std::unique_lock lock(mutex);
    if (failed) return failure();
    uint64_t previousEnd = renderer.endSample();
    renderer.add(TimedTone{renderer.endPeriod(), divisor, periods});
    advanced.wait(lock, [&] { return failed || renderer.position() >= previousEnd; });
    return failed ? failure() : Fault{};
  }
  void stopAll() override {
    std::lock_guard lock(mutex);
    renderer.stop();
  }
  void waitIdle() override {
    std::unique_lock lock(mutex);
    // Until the last tone has left the buffer, that is, has been heard.
    advanced.wait(
        lock, [&] { return failed || renderer.position() >= renderer.endSample() + bufferFrames; });
  }
};

}  // namespace

std::unique_ptr<SpeakerTone> makeAlsaTone(const std::string& name, Pacing& pacing, Fault& fault) {
  snd_lib_error_set_handler(quietAlsa);
  const std::string device = name.empty() ? "default" : name;
  snd_pcm_t* pcm = nullptr;
  if (int error = snd_pcm_open(&pcm, device.c_str(), SND_PCM_STREAM_PLAYBACK, 0); error < 0) {
    fault = deviceFault("alsa " + device, -error);
    return nullptr;
  }
  snd_pcm_uframes_t bufferFrames = 0, periodFrames = 0;
  int error = snd_pcm_set_params(pcm, SND_PCM_FORMAT_S16, SND_PCM_ACCESS_RW_INTERLEAVED, 1,
                                 alsaRate, 1, latencyMicroseconds);
  if (error >= 0) error = snd_pcm_get_params(pcm, &bufferFrames, &periodFrames);
  if (error < 0 || periodFrames == 0) {
    snd_pcm_close(pcm);
    fault = deviceFault("alsa " + device, error < 0 ? -error : EINVAL);
    return nullptr;
  }
  return std::make_unique<AlsaTone>(device, pacing, pcm, bufferFrames, periodFrames);
}

}  // namespace dotward::linux_machine
