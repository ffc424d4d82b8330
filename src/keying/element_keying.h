// Keying of pattern symbols, the character gap and the idle pause, on the port or speaker.
#pragma once

#include <string_view>

#include "core/keyer.h"

namespace dotward {

void keySymbol(Keyer& keyer, char symbol);
void keyCharacterGap(Keyer& keyer);
void idlePause(Keyer& keyer);

// The steady dash that ends a cycle when enabled.
void keyLongDash(Keyer& keyer);

}  // namespace dotward
