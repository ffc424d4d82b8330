// The hearing's front end: a short-time Fourier transform of the audio, a Hann-windowed
// frame of about 32 ms every 4 ms, keeping the bins from about 110 to 1690 Hz. Each bin's
// value is turned back by its centre frequency's phase advance, so that a steady tone in a
// bin keeps a steady phase from hop to hop (up to its offset from the bin's centre), and
// sums over hops are coherent.
#pragma once

#include <complex>
#include <cstdint>
#include <memory>
#include <span>
#include <vector>

namespace dotward::hearing {

struct FftPlan;  // KissFFT's real transform
struct FftPlanDeleter {
  void operator()(FftPlan*) const;
};

struct Spectrum {
  double rate = 0;
  int frame = 0;               // samples in a frame (even; a size KissFFT does fast)
  int hop = 0;                 // samples between frames
  int firstBin = 0;            // the first bin kept
  int bins = 0;                // bins kept
  std::vector<float> window;   // Hann
  std::vector<float> samples;  // the last `frame` samples, oldest first
  int sinceHop = 0;            // samples since the last frame
  int64_t hops = 0;            // frames made
  std::unique_ptr<FftPlan, FftPlanDeleter> plan;
  std::vector<float> scratch;
  std::vector<std::complex<float>> out;
};

Spectrum makeSpectrum(double sampleRate);

// Adds samples; each completed frame appends `bins` values to `columns`.
void addSamples(Spectrum& s, std::span<const float> samples,
                std::vector<std::complex<float>>& columns);

double binSpacingHz(const Spectrum& s);
double hopSeconds(const Spectrum& s);
double frameSeconds(const Spectrum& s);
// Audio time of frame `index`'s centre (frame 0 ends at the first hop's last sample).
double hopCentreS(const Spectrum& s, int64_t index);
// The noise of a coherent sum over `n` consecutive hops, in units of one hop's noise power.
double sumNoiseGain(const Spectrum& s, int n);
// A tone `offsetHz` from a bin's centre: its hop value's magnitude over half its amplitude.
double toneGain(const Spectrum& s, double offsetHz);
// Sum of the window's squares (white noise of unit variance gives this power a hop).
double windowPower(const Spectrum& s);

}  // namespace dotward::hearing
