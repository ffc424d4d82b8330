#include "keying/timing.h"

#include <cmath>
#include <utility>

#include "core/console.h"
#include "core/error.h"
#include "core/numeric.h"
#include "keying/devices.h"
#include "morse/morse_table.h"

namespace dotward {

namespace {

// Single arithmetic as the system's numbers follow it: a zero divisor and a result too
// large for a single are run-time errors, raised where they happen.
float raiseOnOverflow(float v) {
  if (!std::isfinite(v)) raiseError("Overflow");
  return v;
}
float checkedProduct(float a, float b) { return raiseOnOverflow(a * b); }
float checkedQuotient(float a, float b) {
  if (b == 0) raiseError("Division by zero");
  return raiseOnOverflow(a / b);
}

}  // namespace

void spinLoop(Keyer& keyer, float count) { keyer.machine.spinLoop.spin(count); }

void busyWait(Keyer& keyer, float count) {
  for (float pass = 1; pass <= keyer.state.speedFactor; pass = pass + 1) spinLoop(keyer, count);
}

void calibrateLoops(Keyer& keyer) {
  RunState& st = keyer.state;
  const float start = timeOfDay(keyer);
  st.calibrationBlocks = 1;
  // The printing falls inside the first block, as the keying it stands for would.
  printItem(keyer, "calibrating loop timing", Separator::endLine);
  for (;;) {
    spinLoop(keyer, 1000);
    // One clock reading per block: the reading is part of the work being timed.
    if (elapsedSince(start, timeOfDay(keyer)) > 1) break;
    st.calibrationBlocks = st.calibrationBlocks + 1;
  }
  st.secondsPerLoopBlock = elapsedSince(start, timeOfDay(keyer)) / st.calibrationBlocks;

  const float lookupStart = timeOfDay(keyer);
  // Nothing has been sent yet, so the character looked up is the empty text, for which
  // every comparison of the lookup runs and none matches.
  volatile int16_t sink = 0;
  for (int i = 0; i < 10; ++i) sink = lookupIndex("");
  (void)sink;
  st.secondsPerLookup = elapsedSince(lookupStart, timeOfDay(keyer)) / 10;
}

float speedFactor(float calibrationBlocks) { return intOf(calibrationBlocks / 25 + 1); }

TimingSet computeTimingSet(const RunState& state, float w) {
  TimingSet t;
  t.dotTicks = checkedQuotient(21.8f, w);
  t.dotLoops = intOf(checkedQuotient(
      1200, checkedProduct(checkedProduct(state.speedFactor, w), state.secondsPerLoopBlock)));
  const float lookupLoops = intOf(
      checkedQuotient(checkedProduct(1000, state.secondsPerLookup), state.secondsPerLoopBlock));
  const float twoDots = checkedProduct(2, t.dotLoops);
  t.charGapLoops = raiseOnOverflow(twoDots - lookupLoops);
  t.wordGapLoops = raiseOnOverflow(twoDots + t.charGapLoops);
  return t;
}

std::vector<std::string> waitlessSpeeds(const RunState& state, const Settings& settings) {
  std::vector<std::string> notices;
  for (const auto& [name, wpm] :
       {std::pair{"FAST", settings.fastWpm}, {"SLOW", settings.slowWpm}}) {
    float dotLoops = 1;
    try {
      dotLoops = computeTimingSet(state, wpm).dotLoops;
    } catch (const RuntimeError&) {
      continue;
    }
    if (dotLoops < 1)
      notices.push_back(std::string("code speed ") + name + " " + fileNumberForm(wpm) +
                        " WPM gives a dot of " + fileNumberForm(dotLoops) +
                        " loops: keyed without waits");
  }
  return notices;
}

namespace {

// The timing set of a setting's speed; an error it raises names that speed for the
// operator's log, as a device's error names the device.
TimingSet timingOfSpeed(const Keyer& keyer, const char* name, float wpm) {
  try {
    return computeTimingSet(keyer.state, wpm);
  } catch (RuntimeError& error) {
    if (error.cause.empty())
      error.cause = std::string("code speed ") + name + " " + fileNumberForm(wpm) +
                    " WPM, as DOTWARD.CFG or the C command set it";
    throw;
  }
}

}  // namespace

void recomputeFastTiming(Keyer& keyer) {
  keyer.state.fastTiming = timingOfSpeed(keyer, "FAST", keyer.settings.fastWpm);
  keyer.state.currentTiming = keyer.state.fastTiming;
}

void useFastTiming(Keyer& keyer) { keyer.state.currentTiming = keyer.state.fastTiming; }

void useSlowTiming(Keyer& keyer) {
  keyer.state.currentTiming = timingOfSpeed(keyer, "SLOW", keyer.settings.slowWpm);
}

}  // namespace dotward
