// Loop calibration and the timing sets of the code speeds.
#pragma once

#include "core/keyer.h"

namespace dotward {

void spinLoop(Keyer& keyer, float count);
// speedFactor passes of spinLoop(count).
void busyWait(Keyer& keyer, float count);

// Fills calibrationBlocks, secondsPerLoopBlock, secondsPerLookup; prints its line.
void calibrateLoops(Keyer& keyer);
// INT(calibrationBlocks / 25 + 1)
float speedFactor(float calibrationBlocks);

// Raises "Division by zero" for w = 0.
TimingSet computeTimingSet(const RunState& state, float w);
void recomputeFastTiming(Keyer& keyer);
void useFastTiming(Keyer& keyer);
void useSlowTiming(Keyer& keyer);

}  // namespace dotward
