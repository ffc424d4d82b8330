// The output port menu of the P command.
#pragma once

#include "core/keyer.h"

namespace dotward {

// Asks whether to change the output; abandonText when declined. Otherwise the menu is
// asked until one of its seven answers is given, the choice is applied, the configuration
// shown, and nextCharacter returned. A user-defined address whose type mark is misused
// raises "Type mismatch".
CommandOutcome selectOutputPort(Keyer& keyer);

}  // namespace dotward
