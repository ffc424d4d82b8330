// The system's side of the keying devices: every value is checked and converted here, so
// the machine only ever sees a valid port number, timer divisor and period count.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "core/keyer.h"

namespace dotward {

// Hands a tone of `frequency` Hz lasting `duration` ticks to the tone generator, which
// starts it when the tone before has ended; returns without waiting for it.
//   - The arguments are converted first: a frequency that does not round into a 16-bit
//     signed integer, or a duration that does not round into a 32-bit one, raises
//     "Overflow" (the frequency is converted first).
//   - Then checked: a frequency from -32768 to 36 other than 0, a negative duration, or a
//     duration that rounds to more than 65535 raises "Illegal function call". These hold
//     for every call, also those below that sound nothing.
//   - A duration of exactly 0 stops every tone at once, without waiting.
//   - Otherwise n = round(22 x duration), at most 65535; n = 0 does nothing at all. The
//     tone lasts n + n/2 timer periods, at most 65535; frequency 0 sounds as 65535 Hz.
void playTone(Keyer& keyer, float frequency, float duration);

// The run-time error playTone raises for `frequency` whatever the duration ("Overflow"
// when it does not round into 16 bits, "Illegal function call" from -32768 to 36 but 0),
// or "" when the tone generator takes it.
std::string toneFrequencyRefusal(float frequency);

// Writes the low 8 bits of `value` to the port `address` rounds to (a half to even);
// -32768 to -1 stand for 32768 to 65535; any other address outside 0-65535 raises
// "Overflow" and writes nothing. The port's release byte is the low 8 bits of the
// key-up value in force now. A device that fails raises its fault's message here.
void writePort(Keyer& keyer, float address, int16_t value);

// The port number writePort writes `address` to; nullopt where it raises "Overflow".
std::optional<uint16_t> portNumber(float address);

// Seconds since midnight, in steps of one 18.2 Hz clock tick.
float timeOfDay(Keyer& keyer);

// Seconds from the reading `start` to the later reading `now`, counting on across
// midnight (where the clock restarts at 0): always 0 to one day.
float elapsedSince(float start, float now);

}  // namespace dotward
