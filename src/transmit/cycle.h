// The main screen and the endless transmission cycle.
#pragma once

#include <string_view>

#include "core/keyer.h"

namespace dotward {

void showMainScreen(Keyer& keyer);
[[noreturn]] void runCycle(Keyer& keyer);
// Sends currentText; returns restartCycle when the cycle must start afresh, else
// nextCharacter.
CommandOutcome sendText(Keyer& keyer);
void sendCharacter(Keyer& keyer, std::string_view c);

}  // namespace dotward
