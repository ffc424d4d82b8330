// A synthesised receiver's audio: key events rendered at a pitch with raised-cosine edges,
// white Gaussian noise at a signal-to-noise ratio in 500 Hz, slow fading, a receive
// chain's delay, and a carrier that stays on (a welded relay). Deterministic for a seed.
// The tests, the benchmark and the simulated machine's audio input use it.
#pragma once

#include <cstdint>
#include <limits>
#include <random>
#include <span>
#include <string_view>
#include <vector>

#include "hearing/hearing.h"

namespace dotward::hearing {

enum class Fading : uint8_t { none, rayleigh, sine };

struct SynthSettings {
  double sampleRate = 8000;
  double pitchHz = 700;
  // Key-down carrier power over the noise power in 500 Hz, dB; +infinity: no noise.
  double snrDb = std::numeric_limits<double>::infinity();
  double noiseRms = 0.1;  // the noise's level (the carrier's follows from the ratio)
  double edgeS = 0.005;   // each key change's raised-cosine edge, centred on its time
  double startS = 0;      // the key log time of the first sample
  double delayS = 0;      // the receive chain's latency: the audio lags the keys by this
  Fading fading = Fading::none;
  double fadingHz = 0.1;     // the fading's rate (Rayleigh: Doppler spread; sine: its period's)
  double fadingDepth = 0.9;  // sine only: the gain swings 1 +- depth
  // From this audio time on the carrier stays on whatever the key does (a welded relay).
  double carrierFromS = std::numeric_limits<double>::infinity();
  uint32_t seed = 1;
};

// The renderer's state between calls. Built by makeSynth.
struct Synth {
  SynthSettings settings;
  std::vector<KeyEvent> keys;  // on the key log's clock, in time order
  double amplitude = 0;        // the carrier's peak amplitude
  uint64_t sample = 0;         // samples rendered so far
  std::size_t next = 0;        // the first key event not yet fully rendered
  std::mt19937_64 random;
  std::normal_distribution<double> gauss;
  std::vector<double> fadeRe, fadeIm, fadeStepRe, fadeStepIm;  // Rayleigh paths' phasors
};

Synth makeSynth(const SynthSettings& settings, std::vector<KeyEvent> keys);

// The next `count` samples (full scale +-1; noise may reach past it on rare samples).
std::vector<float> renderNext(Synth& synth, std::size_t count);

// `seconds` of audio at once.
std::vector<float> render(const SynthSettings& settings, std::span<const KeyEvent> keys,
                          double seconds);

// The key events of `text` keyed at `wpm` (PARIS: a dot of 1.2/wpm s, letter gap 3 dots,
// word gap 7) from key log time `startS`; `endS`, when given, gets the time after the last
// gap (where a next text would begin).
std::vector<KeyEvent> keyText(std::string_view text, double wpm, double startS,
                              double* endS = nullptr);

// The same key events with the speed swinging +-`fraction` over `periodS` (a sinusoidal
// drift of the keying's rate), from the first event's time on.
std::vector<KeyEvent> withDrift(std::span<const KeyEvent> keys, double fraction, double periodS);

}  // namespace dotward::hearing
