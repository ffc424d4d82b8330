// Loop calibration and the timing sets of the code speeds. All arithmetic is single
// precision, each product and quotient formed in the order the formulas give.
#pragma once

#include <string>
#include <vector>

#include "core/keyer.h"

namespace dotward {

// floor(count) iterations of the calibrated empty loop; none for a count below 1.
void spinLoop(Keyer& keyer, float count);

// speedFactor passes of spinLoop(count), counted from 1 while the counter is at most
// speedFactor (none below 1). Keys and clock are not touched while it runs.
void busyWait(Keyer& keyer, float count);

// Times blocks of spinLoop(1000) against the time-of-day clock until more than a second
// has passed, and ten lookups of the empty text; fills calibrationBlocks (at least 1),
// secondsPerLoopBlock and secondsPerLookup. Prints "calibrating loop timing" on a line of
// its own. Counts on across midnight.
void calibrateLoops(Keyer& keyer);

// INT(calibrationBlocks / 25 + 1).
float speedFactor(float calibrationBlocks);

// The timing set of speed w (words per minute) from the calibration results in `state`:
//   dotTicks     = 21.8 / w
//   dotLoops     = INT(1200 / ((speedFactor * w) * secondsPerLoopBlock))
//   charGapLoops = 2 * dotLoops - INT((1000 * secondsPerLookup) / secondsPerLoopBlock)
//   wordGapLoops = 2 * dotLoops + charGapLoops
// Raises "Division by zero" for w = 0 (or any other zero divisor) before any field is
// formed, and "Overflow" when a step of a formula is too large for a single.
TimingSet computeTimingSet(const RunState& state, float w);

// The code speeds of `settings` that leave the dot no wait at all (dotLoops below 1: every
// element is then keyed as bare writes, at the processor's full speed), one notice each for
// the operator's log: "code speed FAST 99999 WPM gives a dot of 0 loops: keyed without
// waits". A speed whose timing raises an error is left to raise it where it is used.
std::vector<std::string> waitlessSpeeds(const RunState& state, const Settings& settings);

// fastTiming = computeTimingSet(fastWpm), then currentTiming = fastTiming.
void recomputeFastTiming(Keyer& keyer);
// currentTiming = fastTiming, nothing recomputed.
void useFastTiming(Keyer& keyer);
// currentTiming = computeTimingSet(slowWpm), afresh on every call; fastTiming untouched.
void useSlowTiming(Keyer& keyer);

}  // namespace dotward
