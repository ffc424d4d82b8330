#include "hearing/decoder.h"

#include <algorithm>
#include <cmath>
#include <deque>

#include "hearing/morse_code.h"

namespace dotward::hearing {

namespace {

constexpr double firstDotS = 0.06;    // 20 WPM until marks say otherwise
constexpr double strongShare = 0.4;   // of the marks' level, the threshold for a strong tone
constexpr double squelchPeak = 10;    // the peak over the noise below which nothing is read
constexpr double floorShare = 4;      // the threshold's least, over the noise
constexpr double levelReachS = 0.25;  // the marks' level is of those this near
constexpr double peakReachS = 0.5;    // the peak is the highest this near

void endCharacter(BlindDecoder& d, std::string& out) {
  if (d.pattern.empty()) return;
  if (char c = characterOf(d.pattern)) out.push_back(c);
  d.pattern.clear();
  d.spaceSaid = false;
}

void addMark(BlindDecoder& d, double length) {
  double dot = d.dotS > 0 ? d.dotS : firstDotS;
  if (d.dotS == 0) {
    d.marks.push_back(length);
    if (d.marks.size() >= 4) {
      // The shortest quarter of the marks are dots in any ordinary text.
      std::vector<double> sorted = d.marks;
      std::sort(sorted.begin(), sorted.end());
      d.dotS = sorted[sorted.size() / 4];
      d.marks.clear();
    }
  }
  bool dash = length > 2 * dot;
  d.pattern.push_back(dash ? '-' : '.');
  if (d.dotS > 0) {
    double measured = dash ? length / 3 : length;
    d.dotS += 0.15 * (std::clamp(measured, 0.5 * d.dotS, 2 * d.dotS) - d.dotS);
  }
  if (d.pattern.size() > 9) d.pattern = "";  // nothing in the table is that long: noise
}

}  // namespace

int smoothingHops(const BlindDecoder& d, double hopS) {
  double dot = d.dotS > 0 ? d.dotS : firstDotS;
  return std::clamp(static_cast<int>(std::lround(dot / 2 / hopS)), 1, 25);
}

std::string decodeEnvelope(BlindDecoder& d, std::span<const float> power, double startS,
                           double hopS, double noise, bool smoothed) {
  std::string out;
  if (power.empty() || !(noise > 0)) return out;
  const double dot = d.dotS > 0 ? d.dotS : firstDotS;
  // Smoothing over a third of a dot (power, so no pitch error can cancel it).
  const int smooth = smoothed ? 1 : smoothingHops(d, hopS);
  const int n = static_cast<int>(power.size());
  std::vector<float> env(power.size());
  for (int m = 0; m < n; ++m) {
    double sum = 0;
    int count = 0;
    for (int k = m - smooth / 2; k <= m + smooth / 2; ++k) {
      if (k >= 0 && k < n) {
        sum += power[static_cast<std::size_t>(k)];
        ++count;
      } else if (k < 0 && static_cast<int>(d.tail.size()) + k >= 0) {
        sum += d.tail[d.tail.size() + static_cast<std::size_t>(k)];
        ++count;
      }
    }
    env[static_cast<std::size_t>(m)] = static_cast<float>(sum / std::max(count, 1));
  }
  // The peak: the highest smoothed power within 0.75 s either side (a fade lowers it).
  const int reach = static_cast<int>(peakReachS / hopS);
  std::vector<float> peak(power.size());
  std::deque<int> best;
  for (int m = 0, next = 0; m < n; ++m) {
    while (next < n && next <= m + reach) {
      while (!best.empty() &&
             env[static_cast<std::size_t>(best.back())] <= env[static_cast<std::size_t>(next)])
        best.pop_back();
      best.push_back(next++);
    }
    while (best.front() < m - reach) best.pop_front();
    peak[static_cast<std::size_t>(m)] = env[static_cast<std::size_t>(best.front())];
  }
  // The mean power over a second either side: noise alone keeps it close to the noise (it
  // averages some 80 independent looks), a keyed tone lifts it by its duty.
  const int second = static_cast<int>(1.0 / hopS);
  const int near = static_cast<int>(levelReachS / hopS);
  std::vector<double> sums(power.size() + 1, 0.0);
  // The marks' level near each hop: the mean of the hops over the noise-to-peak midpoint.
  std::vector<double> marks(power.size() + 1, 0.0), counts(power.size() + 1, 0.0);
  for (int m = 0; m < n; ++m) {
    auto i = static_cast<std::size_t>(m);
    sums[i + 1] = sums[i] + env[i];
    bool over = env[i] > std::sqrt(peak[i] * noise);
    marks[i + 1] = marks[i] + (over ? env[i] : 0);
    counts[i + 1] = counts[i] + (over ? 1 : 0);
  }
  for (int m = 0; m < n; ++m) {
    double t = startS + m * hopS;
    double e = env[static_cast<std::size_t>(m)], p = peak[static_cast<std::size_t>(m)];
    int a = std::max(0, m - second), b = std::min(n, m + second + 1);
    double mean = (sums[static_cast<std::size_t>(b)] - sums[static_cast<std::size_t>(a)]) / (b - a);
    a = std::max(0, m - near);
    b = std::min(n, m + near + 1);
    // Squelch: no tone without a peak 10 dB over the noise and the second's mean 2 dB over.
    bool open = p > squelchPeak * noise && mean > 1.6 * noise;
    // Between the noise and the marks' level: their geometric mean while the tone is weak,
    // a share of the level once it is strong (the frame's and the smoothing's tails would
    // otherwise fill the gaps between elements), and never within 6 dB of the noise.
    double level = marks[static_cast<std::size_t>(b)] - marks[static_cast<std::size_t>(a)];
    double count = counts[static_cast<std::size_t>(b)] - counts[static_cast<std::size_t>(a)];
    level = count > 0 ? level / count : p;
    double threshold = std::max({std::sqrt(p * noise), strongShare * level, floorShare * noise});
    bool mark = open && (d.on ? e > threshold / 1.2 : e > threshold * 1.2);
    double gap = t - d.edgeS;
    if (mark != d.on) {
      if (d.edgeSeen) {
        if (d.on) {
          if (gap > 0.3 * dot) addMark(d, gap);
        } else if (gap > 2 * dot) {
          endCharacter(d, out);
        }
      }
      d.on = mark;
      d.edgeS = t;
      d.edgeSeen = true;
    } else if (!d.on && d.edgeSeen) {
      if (gap > 2 * dot && !d.pattern.empty()) endCharacter(d, out);
      if (gap > 5 * dot && !d.spaceSaid) {
        out.push_back(' ');
        d.spaceSaid = true;
      }
    }
  }
  std::size_t keep = std::min<std::size_t>(power.size(), 32);
  d.tail.assign(power.end() - static_cast<std::ptrdiff_t>(keep), power.end());
  return out;
}

}  // namespace dotward::hearing
