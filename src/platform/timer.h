// The PC's timer, as every machine and the system count it: one input clock, the 18.2 Hz
// time-of-day tick, the tone generator's period, and the cost of one spin-loop iteration.
// Real and simulated machines take their time rules from here, never from copies.
#pragma once

#include <cmath>
#include <cstdint>

namespace dotward::timer {

// The timer chip's input clock; a tone's divisor is this over its frequency.
inline constexpr uint32_t inputClockHz = 1193180;
// One time-of-day tick (about 1/18.2 s): 65536 input clocks.
inline constexpr double tickSeconds = 65536.0 / inputClockHz;
// One period of the tone generator's duration timer: 2048 input clocks, 32 to a tick.
inline constexpr uint32_t periodClocks = 2048;
inline constexpr double periodSeconds = double{periodClocks} / inputClockHz;
inline constexpr double periodsPerSecond = double{inputClockHz} / periodClocks;

// The divisor that sounds `hertz` (1 to 65535).
inline constexpr uint16_t divisorFor(long hertz) {
  return static_cast<uint16_t>(inputClockHz / static_cast<uint32_t>(hertz));
}
// The frequency a divisor sounds (0 counts as 65536, as on the chip).
inline constexpr double hertzOf(uint16_t divisor) {
  return static_cast<double>(inputClockHz) / (divisor == 0 ? 65536.0 : divisor);
}

// The time-of-day reading at `seconds` since midnight: whole ticks, read in hundredths.
inline float timeOfDayReading(double seconds) {
  const double ticks = std::floor(seconds / tickSeconds);
  return static_cast<float>(std::floor(ticks * tickSeconds * 100.0) / 100.0);
}

// At 2^24 a single-precision counter no longer grows by 1, so a loop to a larger count
// would never end and could hold the key down for ever: longer counts run this many.
inline constexpr float longestSpin = 16777215.0f;

// The iterations spin(count) runs: floor(count) up to longestSpin, none below 1 (or NaN).
inline long long spinIterations(float count) {
  if (!(count >= 1)) return 0;
  return static_cast<long long>(count < longestSpin ? count : longestSpin);
}

// What one iteration of the clock-paced spin loop costs. Chosen so that a calibration
// second runs about as many 1000-iteration blocks as a PC of the system's day did many
// times over: the speed factor comes out in the hundreds and a 5 WPM dot stays well
// inside the single-precision counter's exact range.
inline constexpr double pacedIterationSeconds = 100e-9;

}  // namespace dotward::timer
