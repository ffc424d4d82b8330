// dotward_bench onsets PCM SECONDS: records PCM (an ALSA capture device, such as "pulse"
// with PULSE_SOURCE set to a null sink's monitor) for SECONDS and prints the UTC time of
// every tone that begins after at least half a second of silence, one a line in seconds
// with 6 decimals. A sample's time is the wall clock at the read that returned it, less
// what the device says is still queued behind it (snd_pcm_delay) and the samples after it
// in that read. The second column is the loudest sample of the rest of that read.
#include <alsa/asoundlib.h>

#include <algorithm>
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
  if (argc != 4) {
    std::fprintf(stderr, "usage: dotward_bench onsets PCM SECONDS\n");
    return 2;
  }
  snd_pcm_t* pcm = nullptr;
  if (int e = snd_pcm_open(&pcm, argv[2], SND_PCM_STREAM_CAPTURE, 0); e < 0) {
    std::fprintf(stderr, "onsets: %s: %s\n", argv[2], snd_strerror(e));
    return 1;
  }
  if (int e = snd_pcm_set_params(pcm, SND_PCM_FORMAT_S16, SND_PCM_ACCESS_RW_INTERLEAVED, 1, rate, 1,
                                 20000);
      e < 0) {
    std::fprintf(stderr, "onsets: %s: %s\n", argv[2], snd_strerror(e));
    return 1;
  }
  const double until = wallNow() + std::atof(argv[3]);
  std::vector<int16_t> block(rate / 200);  // 5 ms
  unsigned quiet = 0;
  while (wallNow() < until) {
    snd_pcm_sframes_t n = snd_pcm_readi(pcm, block.data(), block.size());
    if (n < 0) {
      if (snd_pcm_recover(pcm, static_cast<int>(n), 1) < 0) return 1;
      continue;
    }
    const double readAt = wallNow();
    snd_pcm_sframes_t delay = 0;
    if (snd_pcm_delay(pcm, &delay) < 0) delay = 0;
    for (snd_pcm_sframes_t i = 0; i < n; ++i) {
      if (std::abs(block[i]) < threshold) {
        ++quiet;
        continue;
      }
      if (quiet >= silenceBefore) {
        int peak = 0;  // of the rest of the read: a tone's, or a click's
        for (snd_pcm_sframes_t j = i; j < n; ++j) peak = std::max(peak, std::abs(int{block[j]}));
        std::printf("%.6f %d\n", readAt - static_cast<double>(delay + (n - i)) / rate, peak);
      }
      quiet = 0;
    }
    std::fflush(stdout);
  }
  snd_pcm_close(pcm);
  return 0;
}

}  // namespace bench
