/*
 * Builds the expected waveform from a timeline and compares it with the rendered samples. Period
 * numbers become sample positions through one rounding function, which both the comparison and the
 * search for an unknown origin use. The search tries candidate shifts near the first nonzero
 * sample and runs the full comparison on each.
 */
#include "support/tone_check.h"

#include <cmath>
#include <cstdlib>

namespace dotward::test {

// One period is 2048 ticks of a 1193180 Hz clock: at 48000 samples a second, period 1 falls at
// 82.39 and gives 82.
uint64_t expectedEdge(uint64_t period, uint32_t rate) {
  return static_cast<uint64_t>(std::llround(period * 2048.0L * rate / 1193180.0L));
}

std::string toneMismatch(const std::vector<int16_t>& samples,
                         const std::vector<TimedTone>& timeline, uint32_t rate) {
  std::vector<long double> expected(samples.size(), 0);
  std::vector<bool> audible(samples.size(), false);
  long double phase = 0;
  const long double pi = 3.141592653589793238462643383279502884L;
  for (const TimedTone& t : timeline) {
    uint64_t s = expectedEdge(t.startPeriod, rate);
    uint64_t e = expectedEdge(t.startPeriod + t.periods, rate);
    long double f = 1193180.0L / (t.divisor == 0 ? 65536 : t.divisor);
    // A tone too high to be heard or rendered stays expected silence and leaves the phase
    // untouched.
    if (f > 20000 || f >= rate / 2.0L) continue;
    // Each edge lasts 5 ms, 240 samples at 48000, but at most half the tone, so rise and fall
    // never overlap.
    uint64_t ramp = std::min<uint64_t>(rate / 200, (e - s) / 2);
    for (uint64_t i = s; i < e; ++i) {
      uint64_t edge = std::min(i - s, e - 1 - i);
      long double env = edge < ramp ? 0.5L * (1 - std::cos(pi * (edge + 0.5L) / ramp)) : 1;
      if (i < samples.size()) {
        expected[i] = 13107 * env * std::sin(phase);
        audible[i] = true;
      }
      // Advances even past the last sample, and carries into the next tone without a reset.
      phase += 2 * pi * f / rate;
    }
  }
  for (size_t i = 0; i < samples.size(); ++i) {
    bool ok = audible[i] ? std::fabs(samples[i] - expected[i]) <= 2 : samples[i] == 0;
    if (!ok)
      return "sample " + std::to_string(i) + " is " + std::to_string(samples[i]) + ", expected " +
             std::to_string(static_cast<double>(expected[i])) +
             (audible[i] ? " (in a tone)" : " (silence)");
  }
  return "";
}

std::optional<uint64_t> findShiftedTimeline(const std::vector<int16_t>& samples,
                                            const std::vector<TimedTone>& timeline, uint32_t rate) {
  size_t firstSound = 0;
  while (firstSound < samples.size() && samples[firstSound] == 0) ++firstSound;
  if (firstSound == samples.size()) return std::nullopt;
  uint64_t firstStart = 0;
  for (const TimedTone& t : timeline)
    if (1193180.0 / t.divisor <= 20000) {
      firstStart = t.startPeriod;
      break;
    }
  // The first audible sample lies within the first tone's rise.
  uint64_t low = firstSound > rate / 100 ? (firstSound - rate / 100) * 1193180 / 2048 / rate : 0;
  for (uint64_t p = low; expectedEdge(p, rate) <= firstSound; ++p) {
    // Shifts are unsigned, so a start earlier than the timeline's own is skipped.
    if (p < firstStart) continue;
    std::vector<TimedTone> shifted = timeline;
    for (auto& t : shifted) t.startPeriod += p - firstStart;
    if (toneMismatch(samples, shifted, rate).empty()) return p - firstStart;
  }
  return std::nullopt;
}

}  // namespace dotward::test
