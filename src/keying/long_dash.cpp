#include "core/numeric.h"
#include "keying/devices.h"
#include "keying/element_keying.h"
#include "keying/timing.h"

namespace dotward {

namespace {

void keyLongDashOnSpeaker(Keyer& keyer) {
  const float dotTicks = keyer.state.currentTiming.dotTicks;
  const float ticks = intOf(keyer.settings.longDashSeconds * 18.2f);
  playTone(keyer, inaudibleFrequency, 4 * dotTicks);
  playTone(keyer, inaudibleFrequency, 4 * dotTicks);
  // 0 ticks is the generator's stop: it cuts the second silence short as it begins.
  playTone(keyer, keyer.state.toneFrequency, ticks);
  playTone(keyer, inaudibleFrequency, 2 * dotTicks);
}

void keyLongDashOnPort(Keyer& keyer) {
  const Settings& s = keyer.settings;
  const float charGapLoops = keyer.state.currentTiming.charGapLoops;
  writePort(keyer, s.portAddress, s.keyUpValue);
  spinLoop(keyer, charGapLoops);
  const float start = timeOfDay(keyer);
  // The clock restarts at 0 at midnight; a dash of a day or more passes midnight more than
  // once, so the days are counted rather than read from one difference.
  float previous = start;
  float days = 0;
  float elapsed;
  do {
    writePort(keyer, s.portAddress, s.keyDownValue);
    const float now = timeOfDay(keyer);
    if (now < previous) days = days + 86400;
    previous = now;
    elapsed = (now - start) + days;
  } while (elapsed <= s.longDashSeconds);
  writePort(keyer, s.portAddress, s.keyUpValue);
  spinLoop(keyer, charGapLoops);
}

}  // namespace

void keyLongDash(Keyer& keyer) {
  if (keyer.settings.speakerOutput != 0) {
    keyLongDashOnSpeaker(keyer);
  } else {
    keyLongDashOnPort(keyer);
  }
}

}  // namespace dotward
