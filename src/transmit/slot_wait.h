// The cycle on time slots (when the machine keeps them): before each cycle the key stays
// up until the next slot start, the command keys answered meanwhile as between characters.
#pragma once

#include <cstdint>

#include "core/keyer.h"

namespace dotward {

// What the slot keeping remembers from one cycle to the next, and what it has told the
// operator's log already.
struct SlotTurn {
  int64_t started = 0;     // the slot start of the cycle being sent
  int64_t slotEnd = 0;     // the slot start after it; 0 before the first cycle
  int64_t shown = 0;       // the slot last told as waited for
  bool announced = false;  // the first wait has been logged
  bool overrunTold = false;
  bool skipping = false;  // slots are being skipped for an unfit clock
};

// A slot reached later than this (a dialog open at its start, the machine suspended, the
// clock stepped past it) is left out: a cycle never starts away from its slot's start.
inline constexpr int64_t latestSlotStart = 100'000'000;  // ns

// Waits for the next slot start, the key up. Command keys are polled as the wait goes on
// (a dialog stops it; a slot it outlasts is left out). With require_sync, the clock is
// asked at each slot start and the slot skipped while the clock is unfit; the log hears
// once when skipping starts and once when it ends. Returns nextCharacter at the slot's
// start, or restartCycle when a command needs the main screen drawn again. A wait the
// machine ends with a fault (a device lost) raises it.
CommandOutcome awaitSlot(Keyer& keyer, SlotTurn& turn);

// After a whole cycle: tells the slot clock that the cycle is over, lets the last tone
// end, then tells the log once when a cycle outlasted its slot (the next one starts at
// the following slot start).
void endSlotCycle(Keyer& keyer, SlotTurn& turn);

}  // namespace dotward
