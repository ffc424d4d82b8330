#include "keying/element_keying.h"

#include "keying/devices.h"
#include "keying/timing.h"

namespace dotward {

namespace {

bool onSpeaker(const Keyer& keyer) { return keyer.settings.speakerOutput != 0; }

void keyDown(Keyer& keyer) {
  writePort(keyer, keyer.settings.portAddress, keyer.settings.keyDownValue);
}
void keyUp(Keyer& keyer) {
  writePort(keyer, keyer.settings.portAddress, keyer.settings.keyUpValue);
}

// A tone of `dots` dots followed by one dot of silence.
void keyElement(Keyer& keyer, float dots) {
  const TimingSet& t = keyer.state.currentTiming;
  if (onSpeaker(keyer)) {
    playTone(keyer, keyer.state.toneFrequency, dots * t.dotTicks);
    playTone(keyer, inaudibleFrequency, t.dotTicks);
  } else {
    keyDown(keyer);
    busyWait(keyer, dots * t.dotLoops);
    keyUp(keyer);
    busyWait(keyer, t.dotLoops);
  }
}

// Silence of `dots` dots on the speaker, or `loops` on the port.
void keySilence(Keyer& keyer, float dots, float loops) {
  if (onSpeaker(keyer)) {
    playTone(keyer, inaudibleFrequency, dots * keyer.state.currentTiming.dotTicks);
  } else {
    keyUp(keyer);
    busyWait(keyer, loops);
  }
}

}  // namespace

void keySymbol(Keyer& keyer, char symbol) {
  const TimingSet& t = keyer.state.currentTiming;
  switch (symbol) {
    case '.':
      keyElement(keyer, 1);  // 1 x a count is that count exactly
      break;
    case '-':
      keyElement(keyer, 3);
      break;
    case ' ':
      keySilence(keyer, 2, 2 * t.dotLoops);
      break;
    case 'x':
      keySilence(keyer, 4, t.wordGapLoops);
      break;
    default:
      break;
  }
}

void keyCharacterGap(Keyer& keyer) { keySilence(keyer, 2, keyer.state.currentTiming.charGapLoops); }

void idlePause(Keyer& keyer) {
  playTone(keyer, inaudibleFrequency, keyer.state.currentTiming.dotTicks);
}

}  // namespace dotward
