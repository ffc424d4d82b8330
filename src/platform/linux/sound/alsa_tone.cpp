// The speaker's timeline on a sound card through ALSA: one render thread keeps about
// 300 ms of samples queued in 100 ms periods, rendering silence while nothing sounds. A
// tone joins the timeline at once, so that tones follow each other without a gap, and
// play() returns when the tone before has been heard to its end: the render position
// less the device's delay (snd_pcm_delay), projected on the clock by the earliest reading
// of the last few seconds (heard_clock.h: a driver whose position moves in ticks reads late
// between them), so that what the screen and the keys see keeps to what the speaker
// sounds (for tones longer than the delay; see waitHeard). A tone after silence is placed one
// whole buffer ahead of what is heard, so that it sounds a fixed latency after it was
// handed: a beacon on time slots hands its first tone that much before the slot start,
// and asks for it at the slot start (firstHeardIn), which holds while the render thread has
// not passed it, so that a few ms lost on the way to handing it are not heard.
// Underruns are recovered and counted. The thread never renders more than 1 % ahead of
// real time beyond the buffer, so that a PCM that does not block (a file, null) is paced
// too; a sound card's own clock is far closer than that and blocks first.
#include <alsa/asoundlib.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/linux/os/os_fault.h"
#include "platform/linux/service/systemd_notify.h"
#include "platform/linux/sound/heard_clock.h"
#include "platform/linux/sound/tone_device.h"
#include "platform/linux/sound/tone_renderer.h"
#include "platform/linux/time/pacing.h"
#include "platform/timer.h"

namespace dotward::linux_machine {

namespace {

constexpr unsigned alsaRate = 48000;

// ALSA's own diagnostics would go to stderr, over the console's screen; a PCM that
// cannot be opened is reported as "Device unavailable" instead.
void quietAlsa(const char*, int, const char*, int, const char*, ...) {}
// Each write costs wake-ups here, in PulseAudio's plugin thread and in the sound server
// (through the plugin about 0.2 ms of processor time a write). The buffer is 300 ms in
// 100 ms periods; the thread sleeps until the device has room for all but one period and
// then writes 200 ms at once, which keeps 100 ms queued when it wakes and keying under
// 0.3 % of a core. (Waking on the device's poll descriptor, which PulseAudio's plugin
// signals every period whatever the wake-up threshold, would write a period at a time.)
// play() waits for what is heard, so the depth of the queue does not move the timeline;
// it only delays a stop by up to the buffer.
constexpr snd_pcm_uframes_t periodFramesWanted = alsaRate / 10;
constexpr snd_pcm_uframes_t bufferFramesWanted = 3 * periodFramesWanted;

// What the thread writes at a time: the buffer less one period, at least a period.
snd_pcm_uframes_t chunkOf(snd_pcm_uframes_t bufferFrames, snd_pcm_uframes_t periodFrames) {
  return bufferFrames >= 2 * periodFrames ? bufferFrames - periodFrames : periodFrames;
}

// 16-bit mono at alsaRate (resampled by ALSA where the device has no such rate), in
// periods of about periodFramesWanted; a negative ALSA error code on failure.
int configure(snd_pcm_t* pcm, snd_pcm_uframes_t& bufferFrames, snd_pcm_uframes_t& periodFrames) {
  snd_pcm_hw_params_t* hw;
  snd_pcm_hw_params_alloca(&hw);
  unsigned rate = alsaRate;
  bufferFrames = bufferFramesWanted;
  periodFrames = periodFramesWanted;
  int error = snd_pcm_hw_params_any(pcm, hw);
  if (error >= 0) error = snd_pcm_hw_params_set_rate_resample(pcm, hw, 1);
  if (error >= 0) error = snd_pcm_hw_params_set_access(pcm, hw, SND_PCM_ACCESS_RW_INTERLEAVED);
  if (error >= 0) error = snd_pcm_hw_params_set_format(pcm, hw, SND_PCM_FORMAT_S16);
  if (error >= 0) error = snd_pcm_hw_params_set_channels(pcm, hw, 1);
  if (error >= 0) error = snd_pcm_hw_params_set_rate(pcm, hw, rate, 0);
  if (error >= 0) error = snd_pcm_hw_params_set_buffer_size_near(pcm, hw, &bufferFrames);
  if (error >= 0) error = snd_pcm_hw_params_set_period_size_near(pcm, hw, &periodFrames, nullptr);
  if (error >= 0) error = snd_pcm_hw_params(pcm, hw);
  if (error >= 0) error = snd_pcm_get_params(pcm, &bufferFrames, &periodFrames);
  if (error < 0) return error;
  // A write that finds too little room blocks until a period has room; started by the
  // first period.
  snd_pcm_sw_params_t* sw;
  snd_pcm_sw_params_alloca(&sw);
  error = snd_pcm_sw_params_current(pcm, sw);
  if (error >= 0) error = snd_pcm_sw_params_set_avail_min(pcm, sw, periodFrames);
  if (error >= 0) error = snd_pcm_sw_params_set_start_threshold(pcm, sw, periodFrames);
  if (error >= 0) error = snd_pcm_sw_params(pcm, sw);
  return error;
}

struct AlsaTone : SpeakerTone {
  std::string name;
  Pacing& pacing;
  snd_pcm_t* pcm;
  snd_pcm_uframes_t bufferFrames = 0, periodFrames = 0;
  snd_pcm_uframes_t chunkFrames = 0;  // written at a time
  ToneRenderer renderer{alsaRate};
  std::mutex mutex;
  std::condition_variable advanced;
  bool quit = false;
  bool failed = false;
  std::atomic<uint64_t> underruns{0};
  // The sample being heard at `heardAt` on the pacing clock, from the device's delay.
  uint64_t heardSample = 0;
  double heardAt = 0;
  HeardClock heard{alsaRate};
  // The render position at which a waiting caller wants to hear of the thread: woken
  // for every period instead, it would cost a wake-up a period for nothing.
  uint64_t wakeAt = UINT64_MAX;
  // Where the next tone after silence is to be heard, on the pacing clock (firstHeardIn);
  // negative for none.
  double firstAt = -1;
  std::thread worker;

  AlsaTone(std::string n, Pacing& c, snd_pcm_t* p, snd_pcm_uframes_t buffer,
           snd_pcm_uframes_t period)
      : name(std::move(n)),
        pacing(c),
        pcm(p),
        bufferFrames(buffer),
        periodFrames(period),
        chunkFrames(chunkOf(buffer, period)) {
    heardAt = pacing.now();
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
    // What is queued is at most the buffer's 300 ms (stopAll has cut the timeline); a
    // PCM that writes a file writes it out only here.
    snd_pcm_drain(pcm);
    snd_pcm_close(pcm);
  }

  void run() {
    const double started = heardAt;
    std::vector<int16_t> samples(chunkFrames);
    double nextWrite = 0;  // when the device will have room for a chunk
    for (;;) {
      // Rendered only once the device has room, so that a tone handed over meanwhile
      // still joins the timeline where the one before it ends.
      pacing.sleepUntil(nextWrite);
      uint64_t position;
      {
        std::lock_guard lock(mutex);
        if (quit) return;
        renderer.render(samples.data(), samples.size());
        position = renderer.position();
      }
      const uint64_t underrunsBefore = underruns;
      if (!writePeriod(samples)) {
        std::lock_guard lock(mutex);
        failed = true;
        advanced.notify_all();
        return;
      }
      snd_pcm_sframes_t delay = 0;
      if (snd_pcm_delay(pcm, &delay) < 0 || delay < 0) delay = 0;
      // The room for a chunk comes once the device has played down to one period.
      const double roomIn =
          (static_cast<double>(delay) - static_cast<double>(bufferFrames - chunkFrames)) / alsaRate;
      nextWrite = pacing.now() + std::max(0.0, roomIn);
      bool wanted;
      {
        std::lock_guard lock(mutex);
        const uint64_t queued = std::min<uint64_t>(static_cast<uint64_t>(delay), position);
        heardSample = position - queued;
        // A recovered stream starts its timeline again.
        if (underruns != underrunsBefore) forgetReadings(heard);
        addReading(heard, pacing.now(), heardSample);
        heardAt = heardTime(heard, heardSample);
        wanted = position >= wakeAt;
        if (wanted) wakeAt = UINT64_MAX;
      }
      if (wanted) advanced.notify_all();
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

  // Holds the caller until `sample` has been heard (rendered and written, then the
  // clock reaching it as projected from the last period written; a stalled device moves
  // the projection on, so it is taken again after every wake-up), or until the render
  // thread's next write would pass `needed` without the caller's next tone: a timeline
  // of tones shorter than the device's delay stays gapless, and is heard that much
  // after play() has returned.
  void waitHeard(std::unique_lock<std::mutex>& lock, uint64_t sample, uint64_t needed) {
    // A device that stops taking samples still lets the caller look again this often.
    const double longest = 4 * (bufferFrames / double{alsaRate});
    for (;;) {
      if (failed || quit) return;
      if (renderer.position() + chunkFrames > needed) return;
      double wait = longest;
      // Woken when the thread is about to render past `needed`, or reaches `sample`.
      uint64_t wake = needed - chunkFrames + 1;
      if (renderer.position() >= sample) {
        const double at = heardAt + (static_cast<double>(sample) - heardSample) / alsaRate;
        const double now = pacing.now();
        if (now >= at) return;
        wait = std::min(wait, at - now);
      } else {
        wake = std::min(wake, sample);
      }
      wakeAt = std::min(wakeAt, wake);
      // The keying thread waits here through a long dash: it wakes for its pulse, which goes
      // before each wait, never between the wake and the return to the keying.
      if (const int limit = watchdogWaitLimitMs(); limit > 0) wait = std::min(wait, limit * 1e-3);
      watchdogPing();
      advanced.wait_for(lock, std::chrono::duration<double>(wait));
    }
  }

  // The sample heard at `t` on the pacing clock, as projected from the last period written.
  double sampleHeardAt(double t) const {
    return static_cast<double>(heardSample) + (t - heardAt) * alsaRate;
  }
  // Where a tone handed now begins: the end of the timeline while it runs on, else the
  // sample heard one whole buffer from now, which the render thread cannot have written
  // yet: a tone after silence is heard the same latency after it was handed, whatever
  // the depth of the queue when it came.
  // A tone asked for at a time of its own (firstHeardIn) is placed there while the render
  // thread has not yet passed it.
  uint64_t startSample() const {
    const double heardLater = sampleHeardAt(pacing.now()) + static_cast<double>(bufferFrames);
    if (renderer.runsOn()) return renderer.endSample();
    if (firstAt >= 0) {
      // Less half a timer period, so that rounding to the period it begins in is to the
      // nearest.
      const double asked = sampleHeardAt(firstAt) - alsaRate * timer::periodSeconds / 2;
      if (asked >= static_cast<double>(renderer.position())) return static_cast<uint64_t>(asked);
    }
    return std::max(renderer.position(), static_cast<uint64_t>(std::max(0.0, heardLater)));
  }

  // The last sample of the timeline: a stop cuts it at the render position, which its
  // end only rounds up to a period.
  uint64_t timelineEnd() const {
    return renderer.runsOn() ? renderer.endSample()
                             : std::min(renderer.endSample(), renderer.position());
  }

  // The tone joins the timeline at once, so the render thread can never pass its start.
  Fault play(uint16_t divisor, uint16_t periods) override {
    std::unique_lock lock(mutex);
    if (failed) return failure();
    uint64_t previousEnd = timelineEnd();
    renderer.add(TimedTone{renderer.periodAtOrAfter(startSample()), divisor, periods});
    firstAt = -1;
    waitHeard(lock, previousEnd, renderer.endSample());
    return failed ? failure() : Fault{};
  }
  void stopAll() override {
    std::lock_guard lock(mutex);
    renderer.stop();
    firstAt = -1;
  }
  void waitIdle() override {
    std::unique_lock lock(mutex);
    waitHeard(lock, timelineEnd(), UINT64_MAX);
  }
  double latency() override { return static_cast<double>(bufferFrames) / alsaRate; }
  void firstHeardIn(double seconds) override {
    std::lock_guard lock(mutex);
    firstAt = pacing.now() + seconds;
  }
  double nextStart() override {
    std::lock_guard lock(mutex);
    return heardAt +
           (static_cast<double>(startSample()) - static_cast<double>(heardSample)) / alsaRate;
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
  int error = configure(pcm, bufferFrames, periodFrames);
  if (error < 0 || periodFrames == 0) {
    snd_pcm_close(pcm);
    fault = deviceFault("alsa " + device, error < 0 ? -error : EINVAL);
    return nullptr;
  }
  return std::make_unique<AlsaTone>(device, pacing, pcm, bufferFrames, periodFrames);
}

}  // namespace dotward::linux_machine
