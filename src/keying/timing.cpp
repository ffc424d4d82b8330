// First cut; the keying work replaces it.
#include "keying/timing.h"

#include <cmath>

#include "core/console.h"
#include "core/error.h"

namespace dotward {

void spinLoop(Keyer& keyer, float count) { keyer.machine.spinLoop.spin(count); }
void busyWait(Keyer& keyer, float count) {
  for (float p = 1; p <= keyer.state.speedFactor; p += 1) spinLoop(keyer, count);
}
void calibrateLoops(Keyer& keyer) {
  printItem(keyer, "calibrating loop timing", Separator::endLine);
  keyer.state.calibrationBlocks = 1;
  keyer.state.secondsPerLoopBlock = 1e-5f;
}
float speedFactor(float blocks) { return std::floor(blocks / 25 + 1); }
TimingSet computeTimingSet(const RunState& st, float w) {
  if (w == 0) raiseError("Division by zero");
  TimingSet t;
  t.dotTicks = 21.8f / w;
  t.dotLoops = std::floor(1200 / ((st.speedFactor * w) * st.secondsPerLoopBlock));
  t.charGapLoops = 2 * t.dotLoops;
  t.wordGapLoops = 2 * t.dotLoops + t.charGapLoops;
  return t;
}
void recomputeFastTiming(Keyer& keyer) {
  keyer.state.fastTiming = computeTimingSet(keyer.state, keyer.settings.fastWpm);
  keyer.state.currentTiming = keyer.state.fastTiming;
}
void useFastTiming(Keyer& keyer) { keyer.state.currentTiming = keyer.state.fastTiming; }
void useSlowTiming(Keyer& keyer) {
  keyer.state.currentTiming = computeTimingSet(keyer.state, keyer.settings.slowWpm);
}

}  // namespace dotward
