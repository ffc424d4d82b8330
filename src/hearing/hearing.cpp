// The detector that knows the keying. Each window's audio is a short-time spectrum (see
// tone_bins.h); the key events of the key log are cut into chunks of at most 0.1 s of key
// down, and the chunks within 0.3 s of a group's first make a group. For a hypothesis (a
// frequency, and the offset between the key log's clock and the audio's) each group's
// hops are summed coherently and the sums' powers over the noise added up: on noise alone
// that total is Gamma-distributed with as many degrees as groups, so it becomes a z-score
// comparable across hypotheses. The frequencies are the bins of 300-1500 Hz, each at 16
// offsets within it (0.3 s stays coherent within 1 Hz); the offsets are those of the delay
// searched (live, its evidence also gathered over windows) or of the whole key log (a
// recording). Once a match is held, later windows are also judged near it with a lower
// threshold, coherently over the whole window (the carrier's phase runs on between
// elements), which is what hears the weakest signals.
#include "hearing/hearing.h"

#include <kiss_fft.h>

#include <algorithm>
#include <cmath>
#include <complex>
#include <limits>
#include <numbers>

#include "hearing/decoder.h"
#include "hearing/tone_bins.h"

namespace dotward::hearing {

namespace {

constexpr double nan = std::numeric_limits<double>::quiet_NaN();
constexpr int subBins = 16;     // frequencies searched within a bin
constexpr double chunkS = 0.1;  // the longest stretch of key-down summed coherently
constexpr double groupS = 0.3;  // the longest span of chunks summed as one
constexpr double lowPitchHz = 300;
constexpr double highPitchHz = 1500;
constexpr double minJudgedS = 1.0;   // a last partial window shorter than this is dropped
constexpr double minCountedS = 1.0;  // less keying than this in a window is not counted unheard
// z-scores of the chunk statistic (calibrated on noise: see the unit tests and bench/).
constexpr double zFull = 6.3;   // heard, anywhere in the search
constexpr double zLock = 8.0;   // heard strongly enough to hold the hypothesis
constexpr double zTrack = 4.0;  // heard near the held hypothesis
// The whole window's coherent power over its noise: near the search's best, and near the
// held hypothesis.
constexpr double coherentFull = 30.0;
constexpr double coherentTrack = 12.0;
constexpr double zGathered = 6.5;              // the gathered evidence that holds a hypothesis
constexpr std::size_t gatheredMost = 1 << 22;  // totals kept at most (16 MiB)
constexpr double gatherKeep = 0.93;  // a window's weight in the gathered evidence, a window on
constexpr double wrongLeak = 0.2;    // the key-up's share of the key-down's power that is wrong
constexpr double carrierRunS = 0.5;  // a tone this long while the key is up is a carrier

using cf = std::complex<float>;

struct Interval {
  double fromS, toS;  // key log time
  bool startsElement, endsElement;
  bool startsGroup = true;  // the chunks of a group are summed together
};

struct Hypothesis {
  bool valid = false;
  int freq = 0;        // bin * subBins + sub-bin, over the kept bins
  double offsetS = 0;  // key log time minus audio time
  double z = -std::numeric_limits<double>::infinity();
  int chunks = 0;
};

// The live search's totals over the last windows, each window's weighed down by
// gatherKeep a window: offsets from `lo` by `step`, frequencies within.
struct Gathered {
  double lo = 0, step = 0;
  int freqs = 0;
  std::vector<float> total;   // offsets x freqs
  std::vector<float> chunks;  // by offset
};

// A chunk's hops within the window, for one offset.
struct Span {
  int first, count;
  bool startsGroup;
};

}  // namespace

struct Hearing {
  HearingSettings settings;
  double rate = 0;
  std::optional<double> audioStartS;
  Spectrum spectrum;
  std::vector<KeyEvent> keys;
  std::vector<Interval> chunks;  // cut from `keys` when they changed
  bool chunksStale = true;
  int64_t windowIndex = 0;
  int64_t windowFirstHop = 0;
  std::vector<cf> columns;        // the window's hops, `spectrum.bins` values each
  std::vector<double> noiseGain;  // sumNoiseGain by hop count
  Hypothesis held;
  Gathered gathered;
  std::vector<double> recentOffsets;  // the matches of the last windows heard
  double heldPitchHz = 0;
  int unheardInRow = 0;
  BlindDecoder decoder;
};

void HearingDeleter::operator()(Hearing* h) const { delete h; }

namespace {

double hopS(const Hearing& h) { return hopSeconds(h.spectrum); }

double noiseGainOf(Hearing& h, int n) {
  n = std::max(n, 1);
  while (static_cast<int>(h.noiseGain.size()) <= n) {
    h.noiseGain.push_back(sumNoiseGain(h.spectrum, static_cast<int>(h.noiseGain.size())));
  }
  return h.noiseGain[static_cast<std::size_t>(n)];
}

// Wilson and Hilferty: a Gamma(k) total as a standard normal score.
double gammaZ(double total, int k) {
  if (k <= 0) return -std::numeric_limits<double>::infinity();
  double v = 1.0 / (9.0 * k);
  return (std::cbrt(total / k) - (1 - v)) / std::sqrt(v);
}

void cutChunks(Hearing& h) {
  h.chunks.clear();
  double downAt = nan;
  auto add = [&](double from, double to) {
    int pieces = std::max(1, static_cast<int>(std::ceil((to - from) / chunkS - 1e-9)));
    double len = (to - from) / pieces;
    for (int i = 0; i < pieces; ++i) {
      h.chunks.push_back({from + i * len, from + (i + 1) * len, i == 0, i == pieces - 1});
    }
  };
  for (const KeyEvent& k : h.keys) {
    if (k.down && std::isnan(downAt)) downAt = k.atS;
    if (!k.down && !std::isnan(downAt)) {
      if (k.atS > downAt) add(downAt, k.atS);
      downAt = nan;
    }
  }
  // A key still down: up to far beyond any window now coming.
  if (!std::isnan(downAt)) add(downAt, downAt + 1e6);
  // Fast keying's elements are short: those within groupS of a group's start are summed
  // as one (the carrier's phase runs on through the gaps between them).
  double groupFrom = -std::numeric_limits<double>::infinity();
  for (Interval& c : h.chunks) {
    c.startsGroup = c.toS - groupFrom > groupS;
    if (c.startsGroup) groupFrom = c.fromS;
  }
  h.chunksStale = false;
}

// The window's layout: where hop m's centre is, in audio time.
struct Layout {
  int hops = 0;
  double firstS = 0;  // centre of hop 0
  double dt = 0;
  double quarterFrame = 0;
  double fromS = 0, toS = 0;
};

// The chunks' hop spans at offset `o` (key log time minus audio time).
void spansAt(const Hearing& h, const Layout& w, double o, std::vector<Span>& out) {
  out.clear();
  auto it = std::lower_bound(h.chunks.begin(), h.chunks.end(), w.fromS + o - 2 * chunkS,
                             [](const Interval& c, double t) { return c.toS < t; });
  for (; it != h.chunks.end() && it->fromS - o < w.toS; ++it) {
    double a = it->fromS - o + (it->startsElement ? w.quarterFrame : 0);
    double b = it->toS - o - (it->endsElement ? w.quarterFrame : 0);
    int m0 = static_cast<int>(std::ceil((a - w.firstS) / w.dt - 1e-9));
    int m1 = static_cast<int>(std::ceil((b - w.firstS) / w.dt - 1e-9));  // exclusive
    if (m1 <= m0) {  // shorter than half a frame: its middle hop
      m0 = static_cast<int>(std::lround(((a + b) / 2 - w.firstS) / w.dt));
      m1 = m0 + 1;
    }
    m0 = std::max(m0, 0);
    m1 = std::min(m1, w.hops);
    if (m1 > m0) out.push_back({m0, m1 - m0, it->startsGroup});
  }
}

// The coherent sums of one window over a set of bins, each at subBins frequencies.
struct Search {
  int freqs = 0;
  std::vector<int> global;           // by frequency: its index over all the bins searched
  std::vector<cf> prefix;            // (hops + 1) x freqs, hop-major
  std::vector<double> inverseNoise;  // by frequency: 1 / the bin's noise power a hop
};

// `bins` in rising order, from the bins searched starting at bin `firstBin`.
Search prefixSums(const Hearing& h, const Layout& w, const std::vector<int>& bins,
                  const std::vector<double>& binNoise, int firstBin) {
  Search s;
  s.freqs = static_cast<int>(bins.size()) * subBins;
  const auto F = static_cast<std::size_t>(s.freqs);
  s.global.resize(F);
  for (std::size_t f = 0; f < F; ++f) {
    s.global[f] = (bins[f / subBins] - firstBin) * subBins + static_cast<int>(f % subBins);
  }
  s.prefix.assign((static_cast<std::size_t>(w.hops) + 1) * F, cf{});
  s.inverseNoise.resize(F);
  const double spacing = binSpacingHz(h.spectrum);
  std::vector<cf> step(F), turn(F, cf{1, 0});
  for (std::size_t i = 0; i < bins.size(); ++i) {
    for (int j = 0; j < subBins; ++j) {
      double offset = (j - (subBins - 1) / 2.0) * spacing / subBins;
      double a = -2 * std::numbers::pi * offset * w.dt;
      step[i * subBins + static_cast<std::size_t>(j)] =
          cf(static_cast<float>(std::cos(a)), static_cast<float>(std::sin(a)));
      s.inverseNoise[i * subBins + static_cast<std::size_t>(j)] =
          1.0 / binNoise[static_cast<std::size_t>(bins[i])];
    }
  }
  const auto B = static_cast<std::size_t>(h.spectrum.bins);
  for (int m = 0; m < w.hops; ++m) {
    const cf* col = &h.columns[static_cast<std::size_t>(m) * B];
    const cf* prev = &s.prefix[static_cast<std::size_t>(m) * F];
    cf* next = &s.prefix[static_cast<std::size_t>(m + 1) * F];
    for (std::size_t i = 0; i < bins.size(); ++i) {
      cf x = col[bins[i]];
      for (int j = 0; j < subBins; ++j) {
        std::size_t f = i * subBins + static_cast<std::size_t>(j);
        next[f] = prev[f] + x * turn[f];
        turn[f] *= step[f];
      }
    }
    if (m % 256 == 255) {
      for (cf& t : turn) t /= std::abs(t);
    }
  }
  return s;
}

// The chunk statistic at offset `o` for every frequency; returns the chunks counted.
int statisticAt(Hearing& h, const Layout& w, const Search& s, double o, std::vector<Span>& spans,
                std::vector<double>& total) {
  spansAt(h, w, o, spans);
  const auto F = static_cast<std::size_t>(s.freqs);
  total.assign(F, 0.0);
  std::vector<cf> group(F);
  double gain = 0;
  int groups = 0;
  auto close = [&] {
    if (gain <= 0) return;
    for (std::size_t f = 0; f < F; ++f) total[f] += std::norm(group[f]) * s.inverseNoise[f] / gain;
    std::fill(group.begin(), group.end(), cf{});
    gain = 0;
    ++groups;
  };
  for (const Span& sp : spans) {
    if (sp.startsGroup) close();
    const cf* a = &s.prefix[static_cast<std::size_t>(sp.first) * F];
    const cf* b = &s.prefix[static_cast<std::size_t>(sp.first + sp.count) * F];
    for (std::size_t f = 0; f < F; ++f) group[f] += b[f] - a[f];
    gain += noiseGainOf(h, sp.count);
  }
  close();
  return groups;
}

// Searches offsets from `lo` to `hi` (step `step`) and the frequencies of `s` whose index
// over all bins is within `freqFrom..freqTo`.
// A later offset must beat the best so far by `laterBy` (a recording's repeats).
Hypothesis searchRange(Hearing& h, const Layout& w, const Search& s, double lo, double hi,
                       double step, int freqFrom, int freqTo, Gathered* gathered = nullptr,
                       double laterBy = 0) {
  Hypothesis best;
  auto steps = static_cast<std::size_t>(std::floor((hi - lo) / step + 1e-9)) + 1;
  auto size = steps * static_cast<std::size_t>(s.freqs);
  if (size > gatheredMost) gathered = nullptr;  // a delay searched over minutes: not kept
  if (gathered) {
    if (gathered->total.size() != size || gathered->lo != lo || gathered->step != step) {
      *gathered = Gathered{lo, step, s.freqs, std::vector<float>(size), std::vector<float>(steps)};
    }
  }
  std::size_t index = 0;
  std::vector<Span> spans;
  std::vector<double> total;
  for (double o = lo; o <= hi + 1e-9; o = lo + static_cast<double>(++index) * step) {
    int k = statisticAt(h, w, s, o, spans, total);
    if (gathered && index < gathered->chunks.size()) {
      float* g = &gathered->total[index * static_cast<std::size_t>(s.freqs)];
      for (int f = 0; f < s.freqs; ++f) {
        g[f] = static_cast<float>(gatherKeep * g[f] + total[static_cast<std::size_t>(f)]);
      }
      gathered->chunks[index] = static_cast<float>(gatherKeep * gathered->chunks[index] + k);
    }
    if (k == 0) continue;
    // The chunks are the same at every frequency: the largest total has the largest z.
    int top = -1;
    for (int f = 0; f < s.freqs; ++f) {
      int g = s.global[static_cast<std::size_t>(f)];
      if (g < freqFrom || g > freqTo) continue;
      if (top < 0 || total[static_cast<std::size_t>(f)] > total[static_cast<std::size_t>(top)])
        top = f;
    }
    if (top < 0) continue;
    double z = gammaZ(total[static_cast<std::size_t>(top)], k);
    if (z > best.z + (best.valid ? laterBy : 0)) {
      best = {true, s.global[static_cast<std::size_t>(top)], o, z, k};
    }
  }
  return best;
}

// The `count` bins where a tone comes and goes most (a keyed tone's power varies far more
// than noise's does), each with its neighbours.
std::vector<int> keyedBins(const Hearing& h, const Layout& w, const std::vector<int>& bins,
                           int count) {
  const auto B = static_cast<std::size_t>(h.spectrum.bins);
  const int smooth = 4;
  std::vector<std::pair<double, int>> score;
  for (int b : bins) {
    double sum = 0, squares = 0;
    int n = 0;
    for (int m = 0; m + smooth <= w.hops; m += smooth) {
      double p = 0;
      for (int k = 0; k < smooth; ++k) {
        p +=
            std::norm(h.columns[static_cast<std::size_t>(m + k) * B + static_cast<std::size_t>(b)]);
      }
      sum += p;
      squares += p * p;
      ++n;
    }
    double mean = sum / std::max(n, 1);
    score.push_back({mean > 0 ? squares / std::max(n, 1) / (mean * mean) : 0, b});
  }
  std::sort(score.rbegin(), score.rend());
  std::vector<int> out;
  for (int i = 0; i < count && i < static_cast<int>(score.size()); ++i) {
    for (int d = -1; d <= 1; ++d) out.push_back(score[static_cast<std::size_t>(i)].second + d);
  }
  return out;
}

// The best of the gathered evidence.
Hypothesis gatheredBest(const Hearing& h, const Search& s) {
  Hypothesis best;
  const Gathered& g = h.gathered;
  if (g.freqs != s.freqs) return best;
  for (std::size_t i = 0; i < g.chunks.size(); ++i) {
    double k = g.chunks[i];
    if (k < 1) continue;
    const float* t = &g.total[i * static_cast<std::size_t>(g.freqs)];
    int f = static_cast<int>(std::max_element(t, t + g.freqs) - t);
    double v = 1.0 / (9.0 * k);
    double z = (std::cbrt(t[f] / k) - (1 - v)) / std::sqrt(v);
    if (z > best.z) {
      best = {true, s.global[static_cast<std::size_t>(f)], g.lo + static_cast<double>(i) * g.step,
              z, static_cast<int>(k)};
    }
  }
  return best;
}

// The hops the key is down at, for offset `o`: a frame's centre `inner` or more inside an
// element; and clearly up at, no frame of the hop touching key-down.
void keyMasks(const Hearing& h, const Layout& w, double o, std::vector<uint8_t>& state,
              double inner) {
  // 0: in doubt (near an edge), 1: down, 2: up.
  state.assign(static_cast<std::size_t>(w.hops), 2);
  const double guard = 2 * w.quarterFrame + 2 * w.dt;
  auto it = std::lower_bound(h.chunks.begin(), h.chunks.end(), w.fromS + o - 2 * chunkS - guard,
                             [](const Interval& c, double t) { return c.toS < t; });
  for (; it != h.chunks.end() && it->fromS - o - guard < w.toS; ++it) {
    double a = it->fromS - o, b = it->toS - o;
    int g0 = std::max(0, static_cast<int>(std::floor((a - guard - w.firstS) / w.dt)));
    int g1 = std::min(w.hops, static_cast<int>(std::ceil((b + guard - w.firstS) / w.dt)) + 1);
    for (int m = g0; m < g1; ++m) {
      double t = w.firstS + m * w.dt;
      auto& st = state[static_cast<std::size_t>(m)];
      bool inside =
          t >= a + (it->startsElement ? inner : 0) && t <= b - (it->endsElement ? inner : 0);
      if (inside) {
        st = 1;
      } else if (st == 2) {
        st = 0;
      }
    }
  }
}

double quantile(std::vector<double> v, double q) {
  if (v.empty()) return nan;
  auto k = static_cast<std::size_t>(q * static_cast<double>(v.size() - 1));
  std::nth_element(v.begin(), v.begin() + static_cast<std::ptrdiff_t>(k), v.end());
  return v[k];
}

double binFrequency(const Hearing& h, int bin) {
  return (h.spectrum.firstBin + bin) * binSpacingHz(h.spectrum);
}

// The window's coherent power at bin `bin` over the key-down hops, searched for the
// frequency within `lowHz..highHz` of the bin's centre: returns (power over its noise,
// the frequency's offset from the centre).
std::pair<double, double> coherentPeak(Hearing& h, const Layout& w, int bin,
                                       const std::vector<uint8_t>& state, double noise,
                                       double lowHz, double highHz) {
  constexpr int size = 16384;
  std::vector<kiss_fft_cpx> in(size), out(size);
  const auto B = static_cast<std::size_t>(h.spectrum.bins);
  double gain = 0;
  int run = 0;
  for (int m = 0; m < w.hops && m < size; ++m) {
    bool down = state[static_cast<std::size_t>(m)] == 1;
    if (down) {
      cf x = h.columns[static_cast<std::size_t>(m) * B + static_cast<std::size_t>(bin)];
      in[static_cast<std::size_t>(m)] = {x.real(), x.imag()};
      ++run;
    }
    if ((!down || m + 1 == w.hops) && run > 0) {
      gain += noiseGainOf(h, run);
      run = 0;
    }
  }
  if (gain <= 0) return {0, 0};
  kiss_fft_cfg cfg = kiss_fft_alloc(size, 0, nullptr, nullptr);
  kiss_fft(cfg, in.data(), out.data());
  kiss_fft_free(cfg);
  const double resolution = 1.0 / (w.dt * size);
  // Bin k of the transform is a tone turning k * resolution Hz faster than the bin's centre.
  double bestPower = -1, bestHz = 0;
  int bestK = 0;
  for (int k = static_cast<int>(std::floor(lowHz / resolution));
       k <= static_cast<int>(std::ceil(highHz / resolution)); ++k) {
    int idx = (k % size + size) % size;
    double p = std::norm(std::complex<float>(out[static_cast<std::size_t>(idx)].r,
                                             out[static_cast<std::size_t>(idx)].i));
    if (p > bestPower) {
      bestPower = p;
      bestK = k;
    }
  }
  auto powerAt = [&](int k) {
    int idx = (k % size + size) % size;
    return std::norm(std::complex<float>(out[static_cast<std::size_t>(idx)].r,
                                         out[static_cast<std::size_t>(idx)].i));
  };
  double pl = powerAt(bestK - 1), pc = bestPower, pr = powerAt(bestK + 1);
  double denom = pl - 2 * pc + pr;
  double shift = denom < 0 ? 0.5 * (pl - pr) / denom : 0;
  bestHz = (bestK + std::clamp(shift, -0.5, 0.5)) * resolution;
  return {bestPower / (noise * gain), bestHz};
}

struct Levels {
  double down = nan, up = nan, local = nan;  // mean power a hop
  int downHops = 0, upHops = 0;
};

Levels levelsAt(const Hearing& h, const Layout& w, int bin, const std::vector<uint8_t>& state,
                const std::vector<double>& binNoise) {
  Levels l;
  const auto B = static_cast<std::size_t>(h.spectrum.bins);
  double down = 0, up = 0;
  for (int m = 0; m < w.hops; ++m) {
    double p =
        std::norm(h.columns[static_cast<std::size_t>(m) * B + static_cast<std::size_t>(bin)]);
    if (state[static_cast<std::size_t>(m)] == 1) {
      down += p;
      ++l.downHops;
    } else if (state[static_cast<std::size_t>(m)] == 2) {
      up += p;
      ++l.upHops;
    }
  }
  if (l.downHops) l.down = down / l.downHops;
  if (l.upHops) l.up = up / l.upHops;
  // The noise near the pitch but off it: bins 3 to 6 away on either side.
  std::vector<double> near;
  for (int d = 3; d <= 6; ++d) {
    for (int b : {bin - d, bin + d}) {
      if (b >= 0 && b < h.spectrum.bins) near.push_back(binNoise[static_cast<std::size_t>(b)]);
    }
  }
  l.local = quantile(near, 0.5);
  return l;
}

double snrDbOf(const Hearing& h, double carrierPerHop, double noisePerHop, double offsetHz) {
  if (!(carrierPerHop > 0) || !(noisePerHop > 0)) return nan;
  // A tone of amplitude A gives |X| = A/2 * toneGain; white noise of variance s2 gives
  // s2 * windowPower a hop, of which 500 Hz of rate/2 is in the ratio's band.
  double g = toneGain(h.spectrum, offsetHz);
  double carrier = 2 * carrierPerHop / (g * g);
  double variance = noisePerHop / windowPower(h.spectrum);
  return 10 * std::log10(carrier / (variance * 1000 / h.rate));
}

// The carrier's ratio from the whole window's coherent power over its noise: a carrier of
// amplitude A adds (A/2 toneGain)^2 hops^2 to a sum whose noise is binNoise * gain.
double coherentSnrDb(Hearing& h, const Layout& w, double o, int bin, double power, double offsetHz,
                     double binNoise) {
  std::vector<uint8_t> down;
  keyMasks(h, w, o, down, w.quarterFrame);
  double gain = 0;
  int hops = 0, run = 0;
  for (std::size_t m = 0; m <= down.size(); ++m) {
    if (m < down.size() && down[m] == 1) {
      ++run;
      ++hops;
    } else if (run > 0) {
      gain += noiseGainOf(h, run);
      run = 0;
    }
  }
  (void)bin;
  if (hops == 0 || !(power > 1)) return nan;
  double perHop = (power - 1) * binNoise * gain / (static_cast<double>(hops) * hops);
  return snrDbOf(h, perHop, binNoise, offsetHz);
}

// A tone at `bin` through key-up hops for carrierRunS or more: the audio time it began.
std::optional<double> carrierAt(const Hearing& h, const Layout& w, int bin,
                                const std::vector<uint8_t>& state, double noise, double runS,
                                double floor) {
  const auto B = static_cast<std::size_t>(h.spectrum.bins);
  // The power of the key-up hops within 16 ms (key-down hops left out, so that no element's
  // power spills into the gaps beside it; so near that another text's gaps stay quiet).
  const int reach = 4;
  const auto n = static_cast<std::size_t>(w.hops);
  std::vector<double> sum(n + 1, 0.0), count(n + 1, 0.0);
  for (std::size_t m = 0; m < n; ++m) {
    bool up = state[m] == 2;
    double p = up ? std::norm(h.columns[m * B + static_cast<std::size_t>(bin)]) : 0;
    sum[m + 1] = sum[m] + p;
    count[m + 1] = count[m] + (up ? 1 : 0);
  }
  // A run of key-up hops all with a tone 3 dB over the noise and over `floor` (a clean
  // path's noise is next to nothing, and an element's own tails are no carrier), key-down hops
  // between them neither ending nor counting: it began where the hops before it stopped being
  // quiet.
  double upInRun = 0;
  int runStart = -1, lastQuiet = -1;
  for (int m = 0; m < w.hops; ++m) {
    if (state[static_cast<std::size_t>(m)] != 2) continue;
    auto a = static_cast<std::size_t>(std::max(0, m - reach));
    auto b = static_cast<std::size_t>(std::min(w.hops, m + reach + 1));
    if (count[b] - count[a] < 3) continue;  // a gap's edge: too few key-up hops to judge
    bool tone = sum[b] - sum[a] > std::max(2 * noise, floor) * (count[b] - count[a]);
    if (!tone) {
      runStart = -1;
      upInRun = 0;
      lastQuiet = m;
      continue;
    }
    if (runStart < 0) runStart = lastQuiet + 1;
    upInRun += w.dt;
    if (upInRun >= runS) return w.firstS + runStart * w.dt;
  }
  return std::nullopt;
}

// How much later than offset `o` says the key changes are heard: the power's rise summed
// over every key-down edge and its fall over every key-up edge, as a function of the shift,
// peaks there (a frame centred on an edge holds half the tone's power). Finer than a hop.
double edgeShiftS(const Hearing& h, const Layout& w, int bin, double o) {
  const auto B = static_cast<std::size_t>(h.spectrum.bins);
  auto powerAt = [&](double t) {
    double x = (t - w.firstS) / w.dt;
    int m = static_cast<int>(std::floor(x));
    if (m < 0 || m + 1 >= w.hops) return nan;
    double f = x - m;
    auto p = [&](int k) {
      return static_cast<double>(
          std::norm(h.columns[static_cast<std::size_t>(k) * B + static_cast<std::size_t>(bin)]));
    };
    return (1 - f) * p(m) + f * p(m + 1);
  };
  constexpr int reach = 24;  // ms either side
  std::vector<double> rise(2 * reach + 1, 0.0);
  auto addEdge = [&](double t, double sign) {
    for (int i = -reach; i <= reach; ++i) {
      double tau = i * 1e-3;
      double a = powerAt(t + tau - w.dt / 2), b = powerAt(t + tau + w.dt / 2);
      if (!std::isnan(a) && !std::isnan(b))
        rise[static_cast<std::size_t>(i + reach)] += sign * (b - a);
    }
  };
  for (const Interval& c : h.chunks) {
    if (c.toS - o < w.fromS - 0.05 || c.fromS - o > w.toS + 0.05) continue;
    if (c.startsElement) addEdge(c.fromS - o, 1);
    if (c.endsElement) addEdge(c.toS - o, -1);
  }
  auto best = std::max_element(rise.begin(), rise.end());
  if (*best <= 0) return nan;
  // The centroid of the peak's top (its three milliseconds either side).
  int at = static_cast<int>(best - rise.begin());
  double sum = 0, weight = 0;
  for (int i = std::max(0, at - 3); i <= std::min(2 * reach, at + 3); ++i) {
    double v = std::max(0.0, rise[static_cast<std::size_t>(i)] - 0.5 * *best);
    sum += v * (i - reach);
    weight += v;
  }
  return weight > 0 ? sum / weight * 1e-3 : (at - reach) * 1e-3;
}

// The dot of the key events within the window at offset `o`: the median of the elements
// no longer than 1.5 times the shortest.
double dotOf(const Hearing& h, const Layout& w, double o) {
  std::vector<double> lengths;
  double from = nan;
  for (const Interval& c : h.chunks) {
    if (c.toS - o < w.fromS || c.fromS - o > w.toS) continue;
    if (c.startsElement) from = c.fromS;
    if (c.endsElement && !std::isnan(from)) {
      if (from - o >= w.fromS && c.toS - o <= w.toS) lengths.push_back(c.toS - from);
      from = nan;
    }
  }
  if (lengths.empty()) return nan;
  double shortest = *std::min_element(lengths.begin(), lengths.end());
  std::vector<double> dots;
  for (double l : lengths) {
    if (l <= 1.5 * shortest) dots.push_back(l);
  }
  return quantile(dots, 0.5);
}

double keyedAt(const Hearing& h, const Layout& w, double o) {
  double total = 0;
  for (const Interval& c : h.chunks) {
    double a = std::max(c.fromS - o, w.fromS), b = std::min(c.toS - o, w.toS);
    if (b > a) total += b - a;
  }
  return total;
}

// Offsets a window may have: live, the delay's range; a recording, the whole key log.
std::pair<double, double> offsetRange(const Hearing& h, const Layout& w) {
  if (h.audioStartS) {
    if (h.settings.delayS >= 0) {
      return {*h.audioStartS - h.settings.delayS - 0.01, *h.audioStartS - h.settings.delayS + 0.01};
    }
    return {*h.audioStartS - h.settings.maxDelayS, *h.audioStartS};
  }
  if (h.chunks.empty()) return {0, -1};
  return {h.chunks.front().fromS - w.toS, h.chunks.back().toS - w.fromS};
}

WindowVerdict judge(Hearing& h, double fromS, double toS) {
  WindowVerdict v;
  v.fromS = fromS;
  v.toS = toS;
  v.snrDb = v.sentAtS = v.wpm = v.pitchHz = v.delayS = nan;
  v.keyedS = nan;
  const int hops = static_cast<int>(h.columns.size() / static_cast<std::size_t>(h.spectrum.bins));
  if (hops == 0) return v;
  if (h.chunksStale) cutChunks(h);
  Layout w;
  w.hops = hops;
  w.dt = hopS(h);
  w.firstS = hopCentreS(h.spectrum, h.windowFirstHop);
  w.quarterFrame = frameSeconds(h.spectrum) / 4;
  w.fromS = fromS;
  w.toS = toS;
  const auto B = static_cast<std::size_t>(h.spectrum.bins);

  // Each bin's noise a hop, from the quietest 30 % of its hops (an exponential's quantile).
  std::vector<double> binNoise(B);
  {
    std::vector<double> p(static_cast<std::size_t>(hops));
    for (std::size_t b = 0; b < B; ++b) {
      for (int m = 0; m < hops; ++m)
        p[static_cast<std::size_t>(m)] = std::norm(h.columns[static_cast<std::size_t>(m) * B + b]);
      binNoise[b] = std::max(quantile(p, 0.3) / 0.35667, 1e-30);
    }
  }
  // The bins searched.
  std::vector<int> bins;
  const double spacing = binSpacingHz(h.spectrum);
  double lowHz = lowPitchHz, highHz = highPitchHz;
  if (h.settings.pitchHz > 0) {
    lowHz = h.settings.pitchHz - spacing;
    highHz = h.settings.pitchHz + spacing;
  }
  for (int b = 0; b < h.spectrum.bins; ++b) {
    double f = binFrequency(h, b);
    if (f >= lowHz - spacing / 2 && f <= highHz + spacing / 2) bins.push_back(b);
  }
  if (bins.empty()) return v;  // a rate too low for any pitch searched: nothing is heard
  auto [lo, hi] = offsetRange(h, w);
  const double grid = 2 * w.dt;
  const int allFreqs = static_cast<int>(bins.size()) * subBins;
  auto searchOver = [&](std::vector<int> subset) {
    std::sort(subset.begin(), subset.end());
    subset.erase(std::unique(subset.begin(), subset.end()), subset.end());
    std::erase_if(subset, [&](int b) { return b < bins.front() || b > bins.back(); });
    return prefixSums(h, w, subset, binNoise, bins.front());
  };
  auto heldBins = [&] {
    int b = bins[static_cast<std::size_t>(h.held.freq / subBins)];
    return std::vector<int>{b - 1, b, b + 1};
  };
  auto freqHz = [&](const Hypothesis& hy) {
    return binFrequency(h, bins[static_cast<std::size_t>(hy.freq / subBins)]) +
           (hy.freq % subBins - (subBins - 1) / 2.0) * spacing / subBins;
  };
  // The whole window's coherent power near a hypothesis (the carrier's phase runs on from
  // element to element), and the frequency it peaks at.
  struct Coherent {
    double power = 0, hz = nan;
  };
  auto coherentNear = [&](const Hypothesis& hy, double aroundHz, double reachHz) {
    std::vector<uint8_t> down;
    keyMasks(h, w, hy.offsetS, down, w.quarterFrame);
    int b = bins[static_cast<std::size_t>(hy.freq / subBins)];
    double centre = aroundHz - binFrequency(h, b);
    auto peak = coherentPeak(h, w, b, down, binNoise[static_cast<std::size_t>(b)], centre - reachHz,
                             centre + reachHz);
    return Coherent{peak.first, binFrequency(h, b) + peak.second};
  };
  auto trackHeld = [&](const Search& near, Coherent& c) {
    Hypothesis t = searchRange(h, w, near, h.held.offsetS - 4 * w.dt, h.held.offsetS + 4 * w.dt,
                               w.dt, h.held.freq - 2, h.held.freq + 2);
    if (t.valid) c = coherentNear(t, h.heldPitchHz, 1.0);
    return t;
  };
  auto heardNear = [&](const Hypothesis& t, const Coherent& c) {
    return t.valid && (t.z >= zTrack || c.power >= coherentTrack);
  };

  Hypothesis full, track;
  Coherent trackCoherent;
  if (h.audioStartS) {
    // Live: every bin and delay each window, the delay's evidence gathered over windows.
    Search all = searchOver(bins);
    if (hi >= lo) full = searchRange(h, w, all, lo, hi, grid, 0, allFreqs - 1, &h.gathered);
    if (full.valid) {
      Hypothesis fine = searchRange(h, w, all, full.offsetS - grid, full.offsetS + grid, w.dt / 2,
                                    full.freq - 1, full.freq + 1);
      if (fine.valid && fine.z >= full.z) full = fine;
    }
    // The evidence of the last windows finds a weak signal's match, and holds it better
    // than any one window.
    Hypothesis gathered = gatheredBest(h, all);
    if (gathered.valid && gathered.z >= zGathered) {
      bool same =
          h.heldPitchHz > 0 && std::abs(h.heldPitchHz - freqHz(gathered)) < spacing / subBins;
      h.held = gathered;
      if (!same) h.heldPitchHz = freqHz(gathered);
    }
    if (h.held.valid) track = trackHeld(all, trackCoherent);
  } else {
    // A recording: the held match first; the whole key log only when it is not heard there,
    // and then at the bins where a tone comes and goes most.
    if (h.held.valid) track = trackHeld(searchOver(heldBins()), trackCoherent);
    if (!heardNear(track, trackCoherent) && hi >= lo) {
      std::vector<int> likely = keyedBins(h, w, bins, 3);
      if (h.held.valid) {
        for (int b : heldBins()) likely.push_back(b);
      }
      Search some = searchOver(likely);
      // A beacon's repeats match alike: the earliest leaves the most key log after it
      // for the rest of the recording.
      full = searchRange(h, w, some, lo, hi, grid, 0, allFreqs - 1, nullptr, 1.0);
      if (full.valid) {
        Hypothesis fine = searchRange(h, w, some, full.offsetS - grid, full.offsetS + grid,
                                      w.dt / 2, full.freq - 1, full.freq + 1);
        if (fine.valid && fine.z >= full.z) full = fine;
      }
    }
  }
  Hypothesis chosen;
  bool viaTrack = false;
  Coherent coherent;
  if (full.valid) {
    coherent = coherentNear(full, freqHz(full), spacing / subBins);
    if (full.z >= zFull || coherent.power >= coherentFull) chosen = full;
  }
  if (track.valid) {
    // Near the held match first: a beacon's repeats match equally well elsewhere. A match
    // elsewhere far better than it is a delay that moved.
    bool moved = chosen.valid && full.z >= zLock && full.z > track.z + 2;
    if (!moved && heardNear(track, trackCoherent)) {
      chosen = track;
      viaTrack = true;
      coherent = trackCoherent;
    } else if (!chosen.valid) {
      coherent = trackCoherent;
    }
  }
  bool heard = chosen.valid;
  v.score = std::max(full.valid ? full.z : 0.0, track.valid ? track.z : 0.0);
  v.coherentScore = coherent.power;
  // The hypothesis the window's levels are read at: the one heard, else the best found.
  Hypothesis at = heard ? chosen : (h.held.valid ? h.held : full);
  double o = nan;
  int bin = -1;
  if (at.valid) {
    o = at.offsetS;
    bin = bins[static_cast<std::size_t>(at.freq / subBins)];
  } else if (h.audioStartS) {
    o = *h.audioStartS - std::max(0.0, h.settings.delayS);
  }
  // The keying the window holds: at its match when heard, else where the match is expected.
  double expected = heard           ? o
                    : h.held.valid  ? h.held.offsetS
                    : h.audioStartS ? *h.audioStartS - std::max(0.0, h.settings.delayS)
                                    : nan;
  if (!std::isnan(expected)) v.keyedS = keyedAt(h, w, expected);
  if (bin < 0) {  // nothing to go by: the loudest bin searched
    double loudest = -1;
    for (int b : bins) {
      double sum = 0;
      for (int m = 0; m < hops; ++m) {
        sum += std::norm(h.columns[static_cast<std::size_t>(m) * B + static_cast<std::size_t>(b)]);
      }
      if (sum > loudest) {
        loudest = sum;
        bin = b;
      }
    }
  }
  std::vector<uint8_t> state;
  if (!std::isnan(o)) {
    keyMasks(h, w, o, state, 2 * w.quarterFrame);
  } else {
    state.assign(static_cast<std::size_t>(hops), 2);  // no match: the key's state unknown
  }
  Levels lv = levelsAt(h, w, bin, state, binNoise);
  double noise = lv.local;
  double pitch = std::isnan(coherent.hz) ? binFrequency(h, bin) : coherent.hz;
  // Something else on the air: a clear tone at the pitch while the key is up, keyed.
  bool wrong = false;
  if (at.valid && lv.downHops > 0 && lv.upHops > 0 && lv.down > 4 * noise) {
    double leak = (lv.up - noise) / (lv.down - noise);
    wrong = leak > wrongLeak;
  }
  std::optional<double> carrier;
  // A carrier stands within 20 dB of the key-down's level, far above an element's tails.
  const double floor = lv.downHops > 0 ? 0.01 * lv.down : 0;
  // Live with the chain's delay searched and no match held yet, the key-up is not known:
  // the keying may come any delay late. Nothing is judged on it then (the window is not
  // heard, and counts towards the unheard alarm), rather than a clean keying taken for a
  // carrier or for another text before its delay is found.
  const bool keyUpKnown = heard || h.held.valid || !h.audioStartS || h.settings.delayS >= 0;
  if (!keyUpKnown) {
    wrong = false;
  } else if (h.audioStartS || !std::isnan(o)) {
    carrier = carrierAt(h, w, bin, state, noise, carrierRunS, floor);
  } else {  // no key events to go by: a tone longer than any element
    carrier = carrierAt(h, w, bin, state, noise, 3 * carrierRunS, floor);
  }
  if (carrier) {
    v.alarm = Alarm::carrier;
    v.carrierFromS = *carrier;
    wrong = false;
  } else if (wrong) {
    v.alarm = Alarm::wrong;
  }
  // The key-up is not quiet: what is on the air is not the keying.
  if (wrong || carrier) heard = false;
  v.heard = heard;
  const double offsetHz = pitch - binFrequency(h, bin);
  if (heard) {
    v.pitchHz = pitch;
    // From the levels while they stand clear of the noise, else from the coherent power.
    if (lv.down - lv.up > lv.up) {
      v.snrDb = snrDbOf(h, lv.down - lv.up, lv.up, offsetHz);
    } else {
      v.snrDb = coherentSnrDb(h, w, at.offsetS, bin, coherent.power, offsetHz,
                              binNoise[static_cast<std::size_t>(bin)]);
    }
    double shift = edgeShiftS(h, w, bin, o);
    if (std::abs(shift) < 0.02) o -= shift;
    // The chain's delay holds still: the mean of the last windows' (a weak signal's edges
    // are noisy), begun afresh when it moves.
    auto& recent = h.recentOffsets;
    if (!recent.empty() && std::abs(o - recent.back()) > 0.03) recent.clear();
    recent.push_back(o);
    if (recent.size() > 8) recent.erase(recent.begin());
    o = 0;
    for (double r : recent) o += r / static_cast<double>(recent.size());
    v.sentAtS = fromS + o;
    v.delayS = h.audioStartS ? *h.audioStartS - o : -o;
    double dot = dotOf(h, w, o);
    if (dot > 0) v.wpm = 1.2 / dot;
    if (chosen.z >= zLock || coherent.power >= 2 * coherentFull || viaTrack) {
      if (!viaTrack) h.held = chosen;
      h.heldPitchHz = pitch;
    }
  } else if (wrong) {
    v.pitchHz = pitch;
    v.snrDb = snrDbOf(h, lv.down - noise, noise, offsetHz);
  } else if (carrier) {
    v.pitchHz = binFrequency(h, bin);
    v.snrDb = snrDbOf(h, lv.up - noise, noise, 0);
  }
  // The blind text, at the pitch's bin: once the pitch is known to a fraction of a hertz,
  // from sums over half a dot at it (coherent, 3 dB over summed powers).
  {
    std::vector<float> p(static_cast<std::size_t>(hops));
    const bool coherentText = !std::isnan(coherent.hz) && (heard || wrong || h.held.valid);
    if (coherentText) {
      const int n = smoothingHops(h.decoder, w.dt);
      const double g = noiseGainOf(h, n);
      std::vector<std::complex<double>> sums(static_cast<std::size_t>(hops) + 1);
      for (int m = 0; m < hops; ++m) {
        double a = -2 * std::numbers::pi * offsetHz * m * w.dt;
        auto x = h.columns[static_cast<std::size_t>(m) * B + static_cast<std::size_t>(bin)];
        sums[static_cast<std::size_t>(m) + 1] =
            sums[static_cast<std::size_t>(m)] +
            std::complex<double>(x.real(), x.imag()) * std::polar(1.0, a);
      }
      for (int m = 0; m < hops; ++m) {
        int a = std::clamp(m - n / 2, 0, hops - n), b = std::min(hops, a + n);
        p[static_cast<std::size_t>(m)] = static_cast<float>(
            std::norm(sums[static_cast<std::size_t>(b)] - sums[static_cast<std::size_t>(a)]) /
            (g * (b - a) / n));
      }
    } else {
      for (int m = 0; m < hops; ++m) {
        p[static_cast<std::size_t>(m)] =
            std::norm(h.columns[static_cast<std::size_t>(m) * B + static_cast<std::size_t>(bin)]);
      }
    }
    v.text = decodeEnvelope(h.decoder, p, w.firstS, w.dt, noise, coherentText);
    if (wrong && h.decoder.dotS > 0) v.wpm = 1.2 / h.decoder.dotS;
  }
  // The run of keyed windows not heard; a window keyed too little is not counted.
  bool counted = std::isnan(v.keyedS) ? !h.chunks.empty() : v.keyedS >= minCountedS;
  if (heard) {
    h.unheardInRow = 0;
  } else if (counted) {
    ++h.unheardInRow;
  }
  if (v.alarm == Alarm::none && !heard && counted && h.unheardInRow >= h.settings.unheardWindows) {
    v.alarm = Alarm::unheard;
  }
  return v;
}

void dropOldKeys(Hearing& h) {
  if (!h.audioStartS) return;  // a recording's match may lie anywhere in the key log
  double keepFrom = *h.audioStartS + h.windowIndex * h.settings.windowS - h.settings.maxDelayS -
                    2 * h.settings.windowS;
  auto first = std::lower_bound(h.keys.begin(), h.keys.end(), keepFrom,
                                [](const KeyEvent& k, double t) { return k.atS < t; });
  // Keep the change before the first kept one: it says whether the key was down.
  if (first != h.keys.begin()) --first;
  if (first != h.keys.begin()) {
    h.keys.erase(h.keys.begin(), first);
    h.chunksStale = true;
  }
}

}  // namespace

HearingPtr startHearing(const HearingSettings& settings, double sampleRate,
                        std::optional<double> audioStartS) {
  HearingPtr h(new Hearing);
  h->settings = settings;
  if (!(h->settings.windowS > 0.5)) h->settings.windowS = 10;
  if (h->settings.unheardWindows < 1) h->settings.unheardWindows = 1;
  if (!(h->settings.maxDelayS >= 0)) h->settings.maxDelayS = 0;
  h->rate = sampleRate > 0 ? sampleRate : 8000;
  h->audioStartS = audioStartS;
  h->spectrum = makeSpectrum(h->rate);
  return h;
}

void hearKeys(Hearing& h, std::span<const KeyEvent> events) {
  for (const KeyEvent& k : events) {
    if (!std::isfinite(k.atS)) continue;
    if (!h.keys.empty() && k.atS < h.keys.back().atS) {  // out of order: kept sorted anyway
      auto at = std::upper_bound(h.keys.begin(), h.keys.end(), k.atS,
                                 [](double t, const KeyEvent& e) { return t < e.atS; });
      h.keys.insert(at, k);
    } else {
      h.keys.push_back(k);
    }
    h.chunksStale = true;
  }
}

std::vector<WindowVerdict> hearAudio(Hearing& h, std::span<const float> samples) {
  std::vector<WindowVerdict> out;
  const auto B = static_cast<std::size_t>(h.spectrum.bins);
  // Hops come a few at a time; a window closes at the first hop whose centre is past it.
  std::size_t done = 0;
  while (done < samples.size()) {
    std::size_t n = std::min<std::size_t>(samples.size() - done, 4096);
    std::vector<cf> fresh;
    addSamples(h.spectrum, samples.subspan(done, n), fresh);
    done += n;
    for (std::size_t i = 0; i < fresh.size() / B; ++i) {
      int64_t index = h.windowFirstHop + static_cast<int64_t>(h.columns.size() / B);
      double end = static_cast<double>(h.windowIndex + 1) * h.settings.windowS;
      if (hopCentreS(h.spectrum, index) >= end) {
        out.push_back(judge(h, static_cast<double>(h.windowIndex) * h.settings.windowS, end));
        h.columns.clear();
        h.windowFirstHop = index;
        ++h.windowIndex;
        dropOldKeys(h);
      }
      h.columns.insert(h.columns.end(), fresh.begin() + static_cast<std::ptrdiff_t>(i * B),
                       fresh.begin() + static_cast<std::ptrdiff_t>((i + 1) * B));
    }
  }
  return out;
}

std::vector<WindowVerdict> finishHearing(Hearing& h) {
  std::vector<WindowVerdict> out;
  const auto B = static_cast<std::size_t>(h.spectrum.bins);
  double from = static_cast<double>(h.windowIndex) * h.settings.windowS;
  double heardTo =
      static_cast<double>(h.spectrum.hops * h.spectrum.hop + h.spectrum.sinceHop) / h.rate;
  if (!h.columns.empty() && heardTo - from >= minJudgedS) {
    out.push_back(judge(h, from, heardTo));
  }
  h.windowFirstHop += static_cast<int64_t>(h.columns.size() / B);
  h.columns.clear();
  ++h.windowIndex;
  return out;
}

}  // namespace dotward::hearing
