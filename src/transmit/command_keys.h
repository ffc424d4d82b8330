// The command keys read between transmitted characters.
#pragma once

#include "core/keyer.h"
#include "transmit/cycle.h"

namespace dotward {

// One poll of the keyboard; acts on a command key.
CommandOutcome checkCommandKey(Keyer& keyer);
// The Q dialog: ends the process on a yes, else abandonText.
CommandOutcome confirmQuit(Keyer& keyer);

}  // namespace dotward
