#include "bench/speaker_analysis.h"

#include <sndfile.h>

#include <algorithm>
#include <cmath>
#include <numbers>

#include "bench/bench_common.h"
#include "platform/linux/sound/tone_renderer.h"
#include "platform/timer.h"

namespace bench {

using dotward::linux_machine::rampSeconds;

long periodsOf(double ticks) {
  long n = std::lround(22.0 * ticks);
  return std::min(65535L, n + n / 2);
}

namespace {

// The sound recorded for a tone of divisor d starting at sample s: a sine under the raised
// cosine edges, phase unknown. Returns the squared residual of the best fit over the window
// [from, to) when the tone starts at `s` (or ends before `s` when `atEnd`).
double edgeResidual(const std::vector<int16_t>& x, int64_t from, int64_t to, int64_t s, bool atEnd,
                    double ramp, double omega) {
  double ss = 0, sc = 0, cc = 0, xs = 0, xc = 0, xx = 0;
  for (int64_t j = from; j < to; ++j) {
    int64_t k = atEnd ? s - 1 - j : j - s;
    double envelope = 0;
    if (k >= 0) envelope = k < ramp ? 0.5 * (1 - std::cos(std::numbers::pi * (k + 0.5) / ramp)) : 1;
    double a = envelope * std::sin(omega * static_cast<double>(j));
    double b = envelope * std::cos(omega * static_cast<double>(j));
    double v = x[static_cast<size_t>(j)];
    ss += a * a, sc += a * b, cc += b * b, xs += v * a, xc += v * b, xx += v * v;
  }
  double det = ss * cc - sc * sc;
  if (det <= 1e-12) return xx;
  double p = (xs * cc - xc * sc) / det, q = (xc * ss - xs * sc) / det;
  return xx - p * xs - q * xc;
}

// The first sample of a tone whose first nonzero sample is `first` (the edge's first
// samples may round to zero), or one past the last of a tone whose last nonzero is `first`.
int64_t refineEdge(const std::vector<int16_t>& x, int64_t first, bool atEnd, double ramp,
                   double omega, uint32_t rate) {
  // The ramp's first samples round to zero for longer at a higher rate, and longer still
  // when the tone starts near a zero of its sine: the search reaches as far back in time,
  // whatever the rate.
  const int64_t scale = std::max<int64_t>(1, (rate + 15999) / 16000);
  const int64_t reach = 4 * scale, window = 40 * scale;
  const int64_t size = static_cast<int64_t>(x.size());
  int64_t best = atEnd ? first + 1 : first;
  double bestResidual = INFINITY;
  for (int64_t d = 0; d < reach; ++d) {
    int64_t s = atEnd ? first + 1 + d : first - d;
    int64_t from = atEnd ? first - window : first - reach;
    int64_t to = atEnd ? first + reach + 1 : first + window;
    if (from < 0 || to > size) return best;
    double residual = edgeResidual(x, from, to, s, atEnd, ramp, omega);
    if (residual < bestResidual) bestResidual = residual, best = s;
  }
  return best;
}

}  // namespace

SpeakerResult analyseSpeaker(double wpm, double hertz, const std::string& dir,
                             const std::string& wav) {
  SpeakerResult r;
  r.wpm = wpm;
  r.run = readRun(dir);
  SF_INFO info{};
  std::string path = wav;
  SNDFILE* file = sf_open(path.c_str(), SFM_READ, &info);
  if (file == nullptr) die("cannot read " + path);
  if (info.channels != 1) die(path + " is not mono");
  std::vector<int16_t> x(static_cast<size_t>(info.frames));
  sf_readf_short(file, x.data(), info.frames);
  sf_close(file);
  r.rate = static_cast<uint32_t>(info.samplerate);

  const double samplesPerPeriod =
      double{dotward::timer::periodClocks} * r.rate / dotward::timer::inputClockHz;
  auto sampleOf = [&](int64_t period) {  // the sample nearest the period's start
    return (period * int64_t{dotward::timer::periodClocks} * r.rate +
            dotward::timer::inputClockHz / 2) /
           dotward::timer::inputClockHz;
  };
  const double omega =
      2 * std::numbers::pi *
      (dotward::timer::inputClockHz / std::floor(dotward::timer::inputClockHz / hertz)) / r.rate;
  const double ramp = std::floor(rampSeconds * r.rate);

  // Audible runs: nonzero samples, bridging the odd sample of a tone that rounds to zero.
  struct Run {
    int64_t start, end;
  };
  std::vector<Run> runs;
  const int64_t bridge = 8;
  for (int64_t i = 0; i < static_cast<int64_t>(x.size()); ++i) {
    if (x[static_cast<size_t>(i)] == 0) continue;
    if (!runs.empty() && i - runs.back().end <= bridge)
      runs.back().end = i + 1;
    else
      runs.push_back({i, i + 1});
  }
  // The first run and the last may be cut by the start of the recording or the quit.
  if (runs.size() < 3) die("too few tones in " + path);
  for (Run& run : runs) {
    run.start = refineEdge(x, run.start, false, ramp, omega, r.rate);
    run.end = refineEdge(x, run.end - 1, true, ramp, omega, r.rate);
  }

  const double dot = 21.8 / wpm;
  const long dotPeriods = periodsOf(dot), dashPeriods = periodsOf(3 * dot);
  const long gapPeriods[] = {
      periodsOf(dot), periodsOf(dot) + periodsOf(2 * dot),
      periodsOf(dot) + periodsOf(2 * dot) + periodsOf(4 * dot) + periodsOf(2 * dot)};

  // Follow the timer's period count from the first whole tone's start: every edge must fall
  // on the sample of its period. A recording the keyer wrote starts with the keyer's own
  // sample 0. One taken from a sound server's monitor starts anywhere before it: the
  // keyer's period of the first whole tone is then unknown, and with it where its samples
  // round, so every count up to the recording's first second before the estimate is
  // tried and the one whose grid the edges fit best is kept.
  const SpeakerResult base = r;
  auto follow = [&](int64_t firstPeriod) {
    SpeakerResult f = base;
    int64_t period = firstPeriod;
    const int64_t origin = runs[1].start - sampleOf(period);
    auto periodAt = [&](int64_t sample) {
      return std::llround(static_cast<double>(sample - origin) / samplesPerPeriod);
    };
    for (size_t i = 1; i + 1 < runs.size(); ++i) {
      const Run& run = runs[i];
      if (sampleOf(period) + origin != run.start) ++f.offGrid;
      double length = static_cast<double>(run.end - run.start);
      long want = std::abs(length - dotPeriods * samplesPerPeriod) <
                          std::abs(length - dashPeriods * samplesPerPeriod)
                      ? dotPeriods
                      : dashPeriods;
      double error = length - want * samplesPerPeriod;
      if (std::abs(error) > samplesPerPeriod) ++f.badTones;
      f.toneErrorMin = std::min(f.toneErrorMin, error);
      f.toneErrorMax = std::max(f.toneErrorMax, error);
      if (want == dotPeriods) f.dotSeconds.push_back(length / f.rate);
      ++f.tones;
      period += want;
      if (sampleOf(period) + origin != run.end) ++f.offGrid;

      double silence = static_cast<double>(runs[i + 1].start - run.end);
      long gap = gapPeriods[0];
      for (long g : gapPeriods)
        if (std::abs(silence - g * samplesPerPeriod) < std::abs(silence - gap * samplesPerPeriod))
          gap = g;
      error = silence - gap * samplesPerPeriod;
      if (std::abs(error) > samplesPerPeriod) {
        // A silence the keying did not ask for: the next tone came late. Pick the count up
        // again at that tone.
        ++f.lateJoins;
        period = periodAt(runs[i + 1].start);
        continue;
      }
      f.silenceErrorMin = std::min(f.silenceErrorMin, error);
      f.silenceErrorMax = std::max(f.silenceErrorMax, error);
      ++f.silences;
      period += gap;
    }
    return f;
  };
  const int64_t estimate = std::llround(static_cast<double>(runs[1].start) / samplesPerPeriod);
  const int64_t earliest =
      std::max<int64_t>(0, estimate - static_cast<int64_t>(r.rate / samplesPerPeriod));
  r = follow(estimate);
  for (int64_t p = earliest; p < estimate && r.offGrid > 0; ++p) {
    SpeakerResult candidate = follow(p);
    if (candidate.offGrid < r.offGrid) r = std::move(candidate);
  }
  return r;
}

}  // namespace bench
