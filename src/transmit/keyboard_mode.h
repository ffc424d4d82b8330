// Live keyboard mode: typed keys keyed at once until Escape.
#pragma once

#include "core/keyer.h"
#include "transmit/cycle.h"

namespace dotward {

// The K command: prints the mode's two lines, turns keyboardMode on and runs the poll.
CommandOutcome enterKeyboardMode(Keyer& keyer);

// Polls once per idle pause; every other key is echoed and keyed. Escape turns the mode off
// and returns restartText. With keyboardMode off (a code-28 character met in a text), the
// first key sent is followed by checkCommandKey, whose outcome is returned.
CommandOutcome keyboardPoll(Keyer& keyer);

}  // namespace dotward
