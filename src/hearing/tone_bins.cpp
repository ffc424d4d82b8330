/*
 * Turns a stream of samples into a column of complex tone bins each hop, with a windowed real FFT
 * over a sliding frame. makeSpectrum fixes the sizes, window and plan; addSamples carries the
 * frame and hop count between calls, so audio may come in pieces of any length. The other
 * functions derive times and gains from those sizes.
 */
#include "hearing/tone_bins.h"

#include <kiss_fft.h>
#include <kiss_fftr.h>

#include <algorithm>
#include <cmath>
#include <numbers>

namespace dotward::hearing {

struct FftPlan {
  kiss_fftr_cfg cfg;
};

void FftPlanDeleter::operator()(FftPlan* p) const {
  if (p) kiss_fftr_free(p->cfg);
  delete p;
}

Spectrum makeSpectrum(double sampleRate) {
  Spectrum s;
  s.rate = sampleRate;
  // Rounded up to a fast even size: at 8000 Hz a frame is 256 samples, the bins lie 31.25 Hz apart
  // and bins 3 to 55 are kept.
  s.frame = kiss_fftr_next_fast_size_real(std::max(16, static_cast<int>(sampleRate * 0.032)));
  s.hop = std::max(1, static_cast<int>(std::lround(sampleRate * 0.004)));
  double spacing = sampleRate / s.frame;
  s.firstBin = std::max(1, static_cast<int>(std::floor(110 / spacing)));
  int lastBin = std::min(s.frame / 2 - 1, static_cast<int>(std::ceil(1690 / spacing)));
  s.bins = std::max(1, lastBin - s.firstBin + 1);
  s.window.resize(static_cast<std::size_t>(s.frame));
  for (int i = 0; i < s.frame; ++i) {
    s.window[static_cast<std::size_t>(i)] =
        static_cast<float>(0.5 - 0.5 * std::cos(2 * std::numbers::pi * (i + 0.5) / s.frame));
  }
  s.samples.assign(static_cast<std::size_t>(s.frame), 0.0f);
  s.plan.reset(new FftPlan{kiss_fftr_alloc(s.frame, 0, nullptr, nullptr)});
  s.scratch.resize(static_cast<std::size_t>(s.frame));
  s.out.resize(static_cast<std::size_t>(s.frame / 2 + 1));
  return s;
}

void addSamples(Spectrum& s, std::span<const float> in, std::vector<std::complex<float>>& columns) {
  const auto frame = static_cast<std::size_t>(s.frame);
  // A NaN or infinity is taken as 0, as it would spoil every bin of each frame holding it.
  for (float x : in) {
    // The frame slides by copying once a hop: `samples` holds frame + hop values at most.
    s.samples.push_back(std::isfinite(x) ? x : 0.0f);
    if (++s.sinceHop < s.hop) continue;
    s.sinceHop = 0;
    s.samples.erase(s.samples.begin(),
                    s.samples.begin() + static_cast<std::ptrdiff_t>(s.samples.size() - frame));
    for (std::size_t i = 0; i < frame; ++i) s.scratch[i] = s.samples[i] * s.window[i];
    kiss_fftr(s.plan->cfg, s.scratch.data(), reinterpret_cast<kiss_fft_cpx*>(s.out.data()));
    // Bin b advances 2*pi*b*hop/frame a hop: taken back exactly, in whole turns of `frame`.
    for (int b = 0; b < s.bins; ++b) {
      int64_t bin = s.firstBin + b;
      // Reducing both factors first keeps the angle exact on long runs: bin 3 turns 96 of 256 a
      // hop, so hop 5 gives 224.
      int64_t turn = (bin * s.hop % s.frame) * (s.hops % s.frame) % s.frame;
      double angle = -2 * std::numbers::pi * static_cast<double>(turn) / s.frame;
      std::complex<float> rot(static_cast<float>(std::cos(angle)),
                              static_cast<float>(std::sin(angle)));
      columns.push_back(s.out[static_cast<std::size_t>(bin)] * rot);
    }
    ++s.hops;
  }
}

double binSpacingHz(const Spectrum& s) { return s.rate / s.frame; }
double hopSeconds(const Spectrum& s) { return s.hop / s.rate; }
double frameSeconds(const Spectrum& s) { return s.frame / s.rate; }

// The frame starts as silence, so early centres are negative: (32 - 128) / 8000 = -0.012 s for
// column 0 at 8000 Hz.
double hopCentreS(const Spectrum& s, int64_t index) {
  return (static_cast<double>((index + 1) * s.hop) - s.frame / 2.0) / s.rate;
}

// White noise power in the sum of n consecutive columns over that in one. Overlapping windows
// share samples, so their weights add before squaring: about 3.8 for n = 2 at 8000 Hz, where
// independent columns would give 2.
double sumNoiseGain(const Spectrum& s, int n) {
  n = std::max(n, 1);
  const int span = s.frame + (n - 1) * s.hop;
  double total = 0;
  for (int t = 0; t < span; ++t) {
    double sum = 0;
    for (int k = std::max(0, (t - s.frame) / s.hop); k < n && k * s.hop <= t; ++k) {
      int i = t - k * s.hop;
      if (i < s.frame) sum += s.window[static_cast<std::size_t>(i)];
    }
    total += sum * sum;
  }
  return total / windowPower(s);
}

// The magnitude a unit complex tone gives in a bin offsetHz away: half the frame at 0, falling to
// 0 two bins off.
double toneGain(const Spectrum& s, double offsetHz) {
  std::complex<double> sum;
  for (int i = 0; i < s.frame; ++i) {
    double a = 2 * std::numbers::pi * offsetHz * i / s.rate;
    sum += static_cast<double>(s.window[static_cast<std::size_t>(i)]) *
           std::complex<double>(std::cos(a), std::sin(a));
  }
  return std::abs(sum);
}

// A bin's noise power per unit of sample variance: 3/8 of the frame, 96 for 256.
double windowPower(const Spectrum& s) {
  double p = 0;
  for (float w : s.window) p += static_cast<double>(w) * w;
  return p;
}

}  // namespace dotward::hearing
