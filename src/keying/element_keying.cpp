// First cut; the keying work replaces it.
#include "keying/element_keying.h"

#include "keying/devices.h"
#include "keying/timing.h"

namespace dotward {

void keySymbol(Keyer& keyer, char symbol) {
  const TimingSet& t = keyer.state.currentTiming;
  const Settings& s = keyer.settings;
  const bool speaker = s.speakerOutput != 0;
  switch (symbol) {
    case '.':
    case '-': {
      float n = symbol == '.' ? 1 : 3;
      if (speaker) {
        playTone(keyer, keyer.state.toneFrequency, n * t.dotTicks);
        playTone(keyer, inaudibleFrequency, t.dotTicks);
      } else {
        writePort(keyer, s.portAddress, s.keyDownValue);
        busyWait(keyer, n * t.dotLoops);
        writePort(keyer, s.portAddress, s.keyUpValue);
        busyWait(keyer, t.dotLoops);
      }
      break;
    }
    case ' ':
      if (speaker) {
        playTone(keyer, inaudibleFrequency, 2 * t.dotTicks);
      } else {
        writePort(keyer, s.portAddress, s.keyUpValue);
        busyWait(keyer, 2 * t.dotLoops);
      }
      break;
    case 'x':
      if (speaker) {
        playTone(keyer, inaudibleFrequency, 4 * t.dotTicks);
      } else {
        writePort(keyer, s.portAddress, s.keyUpValue);
        busyWait(keyer, t.wordGapLoops);
      }
      break;
    default:
      break;
  }
}
void keyCharacterGap(Keyer& keyer) {
  if (keyer.settings.speakerOutput != 0) {
    playTone(keyer, inaudibleFrequency, 2 * keyer.state.currentTiming.dotTicks);
  } else {
    writePort(keyer, keyer.settings.portAddress, keyer.settings.keyUpValue);
    busyWait(keyer, keyer.state.currentTiming.charGapLoops);
  }
}
void idlePause(Keyer& keyer) { playTone(keyer, inaudibleFrequency, keyer.state.currentTiming.dotTicks); }
void keyLongDash(Keyer&) {}

}  // namespace dotward
