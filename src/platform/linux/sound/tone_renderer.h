// The speaker's timeline turned into 16-bit samples. Time is counted in periods of the
// 1193180/2048 Hz timer from the start of the stream; a tone starting at period P begins
// at the sample nearest P, so that every tone lasts exactly its periods, in samples, and
// rounding never accumulates. Tones above the audible band (and above half the sample
// rate) are silence, exact zeros; an audible tone rises and falls over a few milliseconds
// of raised cosine inside its own time, and the oscillator's phase runs on from one tone
// to the next.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>

#include "platform/timer.h"

namespace dotward::linux_machine {

inline constexpr double highestAudible = 20000;  // Hz
inline constexpr double rampSeconds = 0.005;
inline constexpr double toneAmplitude = 13107;  // 0.4 of full scale

struct TimedTone {
  uint64_t startPeriod = 0;
  uint16_t divisor = 0;  // timer divisor; 0 counts as 65536, as on the timer chip
  uint16_t periods = 0;
};

// The frequency a divisor sounds, in Hz.
inline double toneFrequency(uint16_t divisor) { return timer::hertzOf(divisor); }

class ToneRenderer {
 public:
  explicit ToneRenderer(uint32_t sampleRate);

  // The first sample of period `period`.
  uint64_t sampleOf(uint64_t period) const;
  // The first period that begins at or after sample `sample`.
  uint64_t periodAtOrAfter(uint64_t sample) const;
  bool audible(uint16_t divisor) const;

  // Adds a tone; its start must not be before endPeriod() nor before the period of
  // position().
  void add(const TimedTone& tone);
  // Where the last tone added ends (0 before the first).
  uint64_t endPeriod() const { return end; }
  uint64_t endSample() const { return sampleOf(end); }
  // Whether a tone added now follows one not yet rendered to its end; false after stop(),
  // whose end is only rounded up to a period.
  bool runsOn() const { return !queue.empty(); }
  // Samples rendered so far.
  uint64_t position() const { return rendered; }
  // Renders the next n samples.
  void render(int16_t* out, size_t n);
  // Drops every tone not yet begun and cuts the one sounding at position().
  void stop();

 private:
  uint32_t sampleRate;
  uint64_t numerator;  // samples per period = numerator / denominator
  uint64_t denominator;
  std::deque<TimedTone> queue;
  uint64_t end = 0;
  uint64_t rendered = 0;
  double phase = 0;  // radians, in [0, 2 pi)
};

}  // namespace dotward::linux_machine
