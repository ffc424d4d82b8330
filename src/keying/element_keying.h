// Keying of pattern symbols, the character gap, the idle pause and the long dash. The
// output is chosen afresh on every call: any nonzero speakerOutput keys the speaker, 0 the
// port. On the port a call returns when its last wait has ended, with the key up; on the
// speaker it returns once its last sound has been handed over, which then plays on.
#pragma once

#include "core/keyer.h"

namespace dotward {

// Keys one pattern symbol of currentTiming's speed: '.' a dot and '-' a dash, each with
// one dot of silence after; ' ' two dots of silence, 'x' the word space (four dots on the
// speaker, wordGapLoops on the port). Any other character keys nothing.
void keySymbol(Keyer& keyer, char symbol);

// The gap after every character: two dots on the speaker, charGapLoops on the port.
void keyCharacterGap(Keyer& keyer);

// One dot of inaudible tone, always on the speaker's tone generator; the port is never
// written, whatever the output.
void idlePause(Keyer& keyer);

// The steady dash of longDashSeconds that ends a cycle. On the speaker: 8 dots of
// silence, the dash of INT(longDashSeconds * 18.2) ticks, 2 dots of silence. On the port:
// the key down from the first write until the clock reads more than longDashSeconds after
// it began (midnight counted through), framed by one charGapLoops spin on each side.
void keyLongDash(Keyer& keyer);

}  // namespace dotward
