// dotward_bench onsets PCM SECONDS [BUFFER_MS]: records PCM (an ALSA capture device, such as
// "pulse" with PULSE_SOURCE set to a null sink's monitor) for SECONDS and prints the UTC time of
// every tone that begins after at least half a second of silence, one a line in seconds
// with 6 decimals. A sample's time is the wall clock at the read that returned it, less
// what the device says is still queued behind it (snd_pcm_delay) and the samples after it
// in that read. The second column is the loudest sample of the rest of that read.
// The third is the onset's time on the capture's own sample clock: its frame count since
// the stream started, placed by the earliest of those read-time stamps over the whole run
// (the lower envelope). A driver whose position moves in steps (snd-aloop moves it each
// kernel tick) and a reader woken late only ever make a read-time stamp late, so the
// envelope takes both out; it holds while the device's clock keeps to the wall clock, as
// snd-aloop's does. After an overrun the count starts again, as does the envelope.
#include <alsa/asoundlib.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <vector>

#include "bench/commands.h"

namespace bench {

namespace {

constexpr unsigned rate = 48000;
constexpr int threshold = 200;  // of 32767: 0.4 ms into a tone's rise, far above silence
constexpr unsigned silenceBefore = rate / 2;  // samples of silence before an onset

double wallNow() {
  timespec ts{};
  clock_gettime(CLOCK_REALTIME, &ts);
  return static_cast<double>(ts.tv_sec) + ts.tv_nsec / 1e9;
}

}  // namespace

int onsetsCommand(int argc, char** argv) {
  if (argc != 4 && argc != 5) {
    std::fprintf(stderr, "usage: dotward_bench onsets PCM SECONDS [BUFFER_MS]\n");
    return 2;
  }
  // A slow machine (an emulated one) overruns the default 20 ms.
  const unsigned latencyUs = argc == 5 ? static_cast<unsigned>(std::atoi(argv[4])) * 1000 : 20000;
  snd_pcm_t* pcm = nullptr;
  if (int e = snd_pcm_open(&pcm, argv[2], SND_PCM_STREAM_CAPTURE, 0); e < 0) {
    std::fprintf(stderr, "onsets: %s: %s\n", argv[2], snd_strerror(e));
    return 1;
  }
  if (int e = snd_pcm_set_params(pcm, SND_PCM_FORMAT_S16, SND_PCM_ACCESS_RW_INTERLEAVED, 1, rate, 1,
                                 latencyUs);
      e < 0) {
    std::fprintf(stderr, "onsets: %s: %s\n", argv[2], snd_strerror(e));
    return 1;
  }
  const double until = wallNow() + std::atof(argv[3]);
  std::vector<int16_t> block(rate / 200);  // 5 ms
  unsigned quiet = 0;
  // Onsets of the current run of the stream, by frame, printed once its envelope is known.
  struct Onset {
    double readStamp;
    int peak;
    uint64_t frame;
  };
  std::vector<Onset> onsets;
  uint64_t frames = 0;  // read since the stream (re)started
  double envelope = 1e300;
  const auto flush = [&] {
    for (const Onset& o : onsets)
      std::printf("%.6f %d %.6f\n", o.readStamp, o.peak,
                  envelope + static_cast<double>(o.frame) / rate);
    onsets.clear();
    frames = 0;
    envelope = 1e300;
    std::fflush(stdout);
  };
  while (wallNow() < until) {
    // The start threshold snd_pcm_set_params leaves is a whole buffer, which a hw device's
    // capture never reaches by reads of a block; so it is started here, and after an overrun.
    if (snd_pcm_state(pcm) == SND_PCM_STATE_PREPARED) snd_pcm_start(pcm);
    snd_pcm_sframes_t n = snd_pcm_readi(pcm, block.data(), block.size());
    if (n < 0) {
      flush();
      std::printf("# overrun: %s\n", snd_strerror(static_cast<int>(n)));
      if (int e = snd_pcm_recover(pcm, static_cast<int>(n), 1); e < 0) {
        std::fprintf(stderr, "onsets: %s: %s\n", argv[2], snd_strerror(e));
        return 1;
      }
      continue;
    }
    const double readAt = wallNow();
    snd_pcm_sframes_t delay = 0;
    if (snd_pcm_delay(pcm, &delay) < 0) delay = 0;
    frames += static_cast<uint64_t>(n);
    envelope = std::min(envelope, readAt - static_cast<double>(delay + frames) / rate);
    for (snd_pcm_sframes_t i = 0; i < n; ++i) {
      if (std::abs(block[i]) < threshold) {
        ++quiet;
        continue;
      }
      if (quiet >= silenceBefore) {
        int peak = 0;  // of the rest of the read: a tone's, or a click's
        for (snd_pcm_sframes_t j = i; j < n; ++j) peak = std::max(peak, std::abs(int{block[j]}));
        onsets.push_back({readAt - static_cast<double>(delay + (n - i)) / rate, peak,
                          frames - static_cast<uint64_t>(n - i)});
      }
      quiet = 0;
    }
  }
  flush();
  snd_pcm_close(pcm);
  return 0;
}

}  // namespace bench
