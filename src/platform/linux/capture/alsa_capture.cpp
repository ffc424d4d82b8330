// Capture through ALSA: 16-bit mono at the asked rate in 50 ms periods, read as it comes
// (snd_pcm_wait, then what is available). A block's time is the clock at the read less
// what the PCM holds unread and the block itself (snd_pcm_delay), so that it is heard time
// on the key log's clock. An overrun is recovered (the listener fills the gap with
// silence); a device that goes away is lost and opened again later.
#include <alsa/asoundlib.h>

#include <cerrno>
#include <string>

#include "platform/linux/capture/capture.h"

namespace dotward::linux_machine {

namespace {

void quietAlsa(const char*, int, const char*, int, const char*, ...) {}

struct AlsaCapture : AudioInput {
  std::string pcmName;
  unsigned wanted;
  Pacing& pacing;
  snd_pcm_t* pcm = nullptr;
  double nextOpen = 0;  // the clock's time of the next try after a loss
  std::vector<int16_t> buffer;

  AlsaCapture(std::string name, unsigned rate, Pacing& p)
      : pcmName(std::move(name)), wanted(rate), pacing(p) {}
  ~AlsaCapture() override { close(); }

  double rate() override { return wanted; }

  void close() {
    if (pcm != nullptr) snd_pcm_close(pcm);
    pcm = nullptr;
  }

  // 0 or a negative ALSA error.
  int open() {
    snd_lib_error_set_handler(quietAlsa);
    int error = snd_pcm_open(&pcm, pcmName.c_str(), SND_PCM_STREAM_CAPTURE, 0);
    if (error < 0) {
      pcm = nullptr;
      return error;
    }
    snd_pcm_hw_params_t* hw;
    snd_pcm_hw_params_alloca(&hw);
    unsigned rate = wanted;
    snd_pcm_uframes_t period = wanted / 20, bufferFrames = wanted;
    error = snd_pcm_hw_params_any(pcm, hw);
    if (error >= 0) error = snd_pcm_hw_params_set_rate_resample(pcm, hw, 1);
    if (error >= 0) error = snd_pcm_hw_params_set_access(pcm, hw, SND_PCM_ACCESS_RW_INTERLEAVED);
    if (error >= 0) error = snd_pcm_hw_params_set_format(pcm, hw, SND_PCM_FORMAT_S16);
    if (error >= 0) error = snd_pcm_hw_params_set_channels(pcm, hw, 1);
    if (error >= 0) error = snd_pcm_hw_params_set_rate(pcm, hw, rate, 0);
    if (error >= 0) error = snd_pcm_hw_params_set_period_size_near(pcm, hw, &period, nullptr);
    if (error >= 0) error = snd_pcm_hw_params_set_buffer_size_near(pcm, hw, &bufferFrames);
    if (error >= 0) error = snd_pcm_hw_params(pcm, hw);
    if (error >= 0) error = snd_pcm_start(pcm);
    if (error < 0) close();
    return error;
  }

  std::string why(int error) const { return "alsa " + pcmName + ": " + snd_strerror(error); }

  AudioRead lose(AudioBlock& block, std::string& problem, int error) {
    close();
    nextOpen = pacing.now() + 1;
    problem = why(error);
    block.samples.clear();
    block.startS = pacing.now();
    return AudioRead::lost;
  }

  AudioRead read(AudioBlock& block, std::string& problem) override {
    block.samples.clear();
    if (pcm == nullptr) {
      if (pacing.now() < nextOpen) {
        pacing.sleepUntil(std::min(nextOpen, pacing.now() + 0.1));
        block.startS = pacing.now();
        return AudioRead::quiet;
      }
      if (int error = open(); error < 0) return lose(block, problem, error);
    }
    int ready = snd_pcm_wait(pcm, 100);
    if (ready < 0) {
      if (snd_pcm_recover(pcm, ready, 1) < 0) return lose(block, problem, ready);
      snd_pcm_start(pcm);
    }
    snd_pcm_sframes_t available = snd_pcm_avail_update(pcm);
    if (available < 0) {
      if (snd_pcm_recover(pcm, static_cast<int>(available), 1) < 0)
        return lose(block, problem, static_cast<int>(available));
      snd_pcm_start(pcm);
      available = 0;
    }
    block.startS = pacing.now();
    if (available == 0) return AudioRead::quiet;
    buffer.resize(static_cast<size_t>(available));
    const snd_pcm_sframes_t got = snd_pcm_readi(pcm, buffer.data(), buffer.size());
    if (got < 0) {
      if (snd_pcm_recover(pcm, static_cast<int>(got), 1) < 0)
        return lose(block, problem, static_cast<int>(got));
      snd_pcm_start(pcm);
      return AudioRead::quiet;
    }
    const double now = pacing.now();
    snd_pcm_sframes_t delay = 0;
    if (snd_pcm_delay(pcm, &delay) < 0 || delay < 0) delay = 0;
    block.startS = now - static_cast<double>(delay + got) / wanted;
    block.samples.resize(static_cast<size_t>(got));
    for (size_t i = 0; i < block.samples.size(); ++i) block.samples[i] = buffer[i] / 32768.0f;
    return AudioRead::audio;
  }
};

}  // namespace

std::unique_ptr<AudioInput> makeAlsaCapture(const std::string& pcm, unsigned rate, Pacing& pacing) {
  return std::make_unique<AlsaCapture>(pcm, rate, pacing);
}

std::string alsaCaptureProblem(const std::string& pcm) {
  snd_lib_error_set_handler(quietAlsa);
  snd_pcm_t* handle = nullptr;
  const int error = snd_pcm_open(&handle, pcm.c_str(), SND_PCM_STREAM_CAPTURE, SND_PCM_NONBLOCK);
  if (error < 0) return "alsa " + pcm + ": " + snd_strerror(error);
  snd_pcm_close(handle);
  return "";
}

}  // namespace dotward::linux_machine
