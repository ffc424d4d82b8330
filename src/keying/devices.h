// The system's side of the keying devices: validation and conversion before the machine.
#pragma once

#include <cstdint>

#include "core/keyer.h"

namespace dotward {

// Plays a tone of `frequency` Hz for `duration` ticks after the one before; 0 stops all.
// Raises "Illegal function call" or "Overflow" for values the generator refuses.
void playTone(Keyer& keyer, float frequency, float duration);

// Writes the low byte of value to the port nearest `address`; "Overflow" out of range.
void writePort(Keyer& keyer, float address, int16_t value);

float timeOfDay(Keyer& keyer);

// Seconds from `start` to `now` on the time-of-day clock, counting on across midnight.
float elapsedSince(float start, float now);

}  // namespace dotward
