#include "hearing/synth.h"

#include <cmath>
#include <numbers>

#include "hearing/morse_code.h"

namespace dotward::hearing {

namespace {

constexpr int rayleighPaths = 8;

// The key's level at key log time t (0 up, 1 down), with each change a raised cosine of
// `edge` seconds centred on its time. Moves `next` past changes that are wholly behind t.
double keyLevel(const std::vector<KeyEvent>& keys, std::size_t& next, double t, double edge) {
  while (next < keys.size() && keys[next].atS + edge / 2 <= t) ++next;
  double level = next > 0 && keys[next - 1].down ? 1.0 : 0.0;
  if (next < keys.size() && keys[next].atS - edge / 2 < t) {
    double target = keys[next].down ? 1.0 : 0.0;
    double u = (t - (keys[next].atS - edge / 2)) / edge;
    level += (target - level) * 0.5 * (1 - std::cos(std::numbers::pi * u));
  }
  return level;
}

}  // namespace

Synth makeSynth(const SynthSettings& settings, std::vector<KeyEvent> keys) {
  Synth s;
  s.settings = settings;
  s.keys = std::move(keys);
  s.random.seed(settings.seed);
  // Carrier power (A^2/2) over the noise's power in 500 Hz of its rate/2 Hz of white noise.
  double noise = settings.noiseRms;
  if (std::isinf(settings.snrDb)) {
    s.amplitude = 0.5;
  } else {
    double snr = std::pow(10.0, settings.snrDb / 10);
    s.amplitude = std::sqrt(2 * snr * noise * noise * 1000 / settings.sampleRate);
    if (s.amplitude > 0.5) {  // keeps a strong signal inside full scale: less noise instead
      s.settings.noiseRms = noise * 0.5 / s.amplitude;
      s.amplitude = 0.5;
    }
  }
  if (settings.fading == Fading::rayleigh) {
    std::uniform_real_distribution<double> angle(0, 2 * std::numbers::pi);
    for (int k = 0; k < rayleighPaths; ++k) {
      // Jakes' model: paths at Doppler shifts fd*cos(alpha), each with a random phase.
      double alpha =
          (2 * std::numbers::pi * (k + angle(s.random) / (2 * std::numbers::pi))) / rayleighPaths;
      double phase = angle(s.random);
      double step =
          2 * std::numbers::pi * settings.fadingHz * std::cos(alpha) / settings.sampleRate;
      s.fadeRe.push_back(std::cos(phase) / std::sqrt(rayleighPaths));
      s.fadeIm.push_back(std::sin(phase) / std::sqrt(rayleighPaths));
      s.fadeStepRe.push_back(std::cos(step));
      s.fadeStepIm.push_back(std::sin(step));
    }
  }
  return s;
}

std::vector<float> renderNext(Synth& s, std::size_t count) {
  const SynthSettings& cfg = s.settings;
  std::vector<float> out(count);
  const double omega = 2 * std::numbers::pi * cfg.pitchHz / cfg.sampleRate;
  const bool noisy = !std::isinf(cfg.snrDb);
  for (std::size_t i = 0; i < count; ++i, ++s.sample) {
    double n = static_cast<double>(s.sample);
    double audioT = n / cfg.sampleRate;
    double level = keyLevel(s.keys, s.next, cfg.startS + audioT - cfg.delayS, cfg.edgeS);
    if (audioT >= cfg.carrierFromS) {
      level = std::max(level, std::min(1.0, (audioT - cfg.carrierFromS) / cfg.edgeS));
    }
    // The carrier's phase runs on between elements, as a transmitter's oscillator does.
    double phase = std::fmod(omega * n, 2 * std::numbers::pi);
    double value = 0;
    if (level > 0) {
      switch (cfg.fading) {
        case Fading::none:
          value = std::cos(phase);
          break;
        case Fading::sine:
          value = (1 + cfg.fadingDepth * std::sin(2 * std::numbers::pi * cfg.fadingHz * audioT)) /
                  std::sqrt(1 + cfg.fadingDepth * cfg.fadingDepth / 2) * std::cos(phase);
          break;
        case Fading::rayleigh: {
          double re = 0, im = 0;
          for (std::size_t k = 0; k < s.fadeRe.size(); ++k) {
            re += s.fadeRe[k];
            im += s.fadeIm[k];
          }
          value = re * std::cos(phase) - im * std::sin(phase);
          break;
        }
      }
    }
    if (cfg.fading == Fading::rayleigh) {
      for (std::size_t k = 0; k < s.fadeRe.size(); ++k) {
        double re = s.fadeRe[k] * s.fadeStepRe[k] - s.fadeIm[k] * s.fadeStepIm[k];
        double im = s.fadeRe[k] * s.fadeStepIm[k] + s.fadeIm[k] * s.fadeStepRe[k];
        s.fadeRe[k] = re;
        s.fadeIm[k] = im;
      }
      if (s.sample % 4096 == 0) {  // rounding would otherwise let the phasors' length wander
        for (std::size_t k = 0; k < s.fadeRe.size(); ++k) {
          double len = std::hypot(s.fadeRe[k], s.fadeIm[k]) * std::sqrt(rayleighPaths);
          s.fadeRe[k] /= len;
          s.fadeIm[k] /= len;
        }
      }
    }
    double sample = s.amplitude * level * value;
    if (noisy) sample += cfg.noiseRms * s.gauss(s.random);
    out[i] = static_cast<float>(sample);
  }
  return out;
}

std::vector<float> render(const SynthSettings& settings, std::span<const KeyEvent> keys,
                          double seconds) {
  Synth s = makeSynth(settings, std::vector<KeyEvent>(keys.begin(), keys.end()));
  return renderNext(s, static_cast<std::size_t>(std::llround(seconds * settings.sampleRate)));
}

std::vector<KeyEvent> keyText(std::string_view text, double wpm, double startS, double* endS) {
  const double dot = 1.2 / wpm;
  std::vector<KeyEvent> keys;
  double t = startS;
  bool gapPending = false;  // a letter gap is owed before the next element
  for (char c : text) {
    std::string_view pattern = patternOf(c);
    if (pattern.empty()) {  // a word space: 7 dots after the last element in all
      t += (gapPending ? 7 : 4) * dot;
      gapPending = false;
      continue;
    }
    if (gapPending) t += 3 * dot;
    bool first = true;
    for (char e : pattern) {
      if (e == ' ') {
        t += 3 * dot;
        first = true;
        continue;
      }
      if (!first) t += dot;
      keys.push_back({t, true});
      t += (e == '-' ? 3 : 1) * dot;
      keys.push_back({t, false});
      first = false;
    }
    gapPending = true;
  }
  if (gapPending) t += 3 * dot;
  if (endS) *endS = t;
  return keys;
}

std::vector<KeyEvent> withDrift(std::span<const KeyEvent> keys, double fraction, double periodS) {
  std::vector<KeyEvent> out(keys.begin(), keys.end());
  if (out.empty() || periodS <= 0) return out;
  const double t0 = out.front().atS;
  const double w = 2 * std::numbers::pi / periodS;
  // Time runs at 1 - fraction*sin(w t): integrated, so the order of events is kept.
  for (KeyEvent& k : out) {
    double u = k.atS - t0;
    k.atS = t0 + u - fraction / w * (1 - std::cos(w * u));
  }
  return out;
}

}  // namespace dotward::hearing
