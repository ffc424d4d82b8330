/*
 * Turns queued tones, timed in timer periods, into 16-bit samples at the output's rate. Tones go
 * in through add, which places them one after another on the period timeline; render then writes
 * the next block and moves the position on. The queue, that position and the sine's phase carry
 * over between calls, so a tone may span several blocks.
 */
#include "platform/linux/sound/tone_renderer.h"

#include <algorithm>
#include <cmath>
#include <numbers>
#include <numeric>

namespace dotward::linux_machine {

ToneRenderer::ToneRenderer(uint32_t rate) : sampleRate(rate) {
  // Reduced, so that the products stay within 64 bits for centuries of stream.
  uint64_t n = uint64_t{timer::periodClocks} * rate, d = timer::inputClockHz;
  uint64_t g = std::gcd(n, d);
  numerator = n / g;
  denominator = d / g;
}

uint64_t ToneRenderer::sampleOf(uint64_t period) const {
  return (period * numerator + denominator / 2) / denominator;
}

// The division only estimates, since sampleOf rounds to nearest; the two loops settle on the first
// period whose sample is not before the one given.
uint64_t ToneRenderer::periodAtOrAfter(uint64_t sample) const {
  uint64_t p = sample * denominator / numerator;
  while (p > 0 && sampleOf(p - 1) >= sample) --p;
  while (sampleOf(p) < sample) ++p;
  return p;
}

bool ToneRenderer::audible(uint16_t divisor) const {
  double f = toneFrequency(divisor);
  return f <= highestAudible && f < sampleRate / 2.0;
}

// A start asked too early is moved past the queued tones and the samples already rendered, so the
// queue stays in order without overlaps.
void ToneRenderer::add(const TimedTone& tone) {
  uint64_t start = std::max({tone.startPeriod, end, periodAtOrAfter(rendered)});
  TimedTone t = tone;
  t.startPeriod = start;
  queue.push_back(t);
  end = start + tone.periods;
}

void ToneRenderer::render(int16_t* out, size_t n) {
  const double twoPi = 2 * std::numbers::pi;
  uint64_t from = rendered, to = rendered + n;
  std::fill(out, out + n, int16_t{0});
  while (!queue.empty()) {
    const TimedTone& t = queue.front();
    uint64_t s = sampleOf(t.startPeriod), e = sampleOf(t.startPeriod + t.periods);
    if (s >= to) break;
    // An inaudible tone leaves the zeros in place but still takes up its time.
    if (audible(t.divisor) && e > from) {
      uint64_t length = e - s;
      uint64_t ramp =
          std::min<uint64_t>(static_cast<uint64_t>(rampSeconds * sampleRate), length / 2);
      const double step = twoPi * toneFrequency(t.divisor) / sampleRate;
      const double stepSin = std::sin(step), stepCos = std::cos(step);
      // sin(phase) by rotating a phasor, taken exactly again every few samples so that
      // its error stays far below half a step of the output: the sine is most of the
      // renderer's processor time.
      constexpr uint64_t exactEvery = 64;
      double sine = 0, cosine = 1;
      // The inner n restarts with each block, so its first sample takes an exact sine from the
      // carried phase.
      for (uint64_t i = std::max(s, from), n = 0; i < std::min(e, to); ++i, ++n) {
        if (n % exactEvery == 0) {
          sine = std::sin(phase);
          cosine = std::cos(phase);
        }
        uint64_t k = i - s, fromEnd = e - 1 - i;
        double envelope = 1;
        if (k < ramp || fromEnd < ramp) {
          uint64_t edge = std::min(k, fromEnd);
          // With a ramp of 4 samples the gain rises from about 0.04 to 0.96; a ramp of 0 never
          // gets here.
          envelope = 0.5 * (1 - std::cos(std::numbers::pi * (edge + 0.5) / ramp));
        }
        out[i - from] = static_cast<int16_t>(std::lround(toneAmplitude * envelope * sine));
        phase += step;
        if (phase >= twoPi) phase -= twoPi;
        const double rotated = sine * stepCos + cosine * stepSin;
        cosine = cosine * stepCos - sine * stepSin;
        sine = rotated;
      }
    }
    // A tone reaching past this block stays at the front for the next call.
    if (e > to) break;
    queue.pop_front();
  }
  rendered = to;
}

void ToneRenderer::stop() {
  queue.clear();
  // Without this the next tone would wait for the end of those just dropped.
  end = periodAtOrAfter(rendered);
}

}  // namespace dotward::linux_machine
