// Live keyboard mode: typed keys keyed at once until Escape.
#pragma once

#include "core/keyer.h"
#include "transmit/cycle.h"

namespace dotward {

CommandOutcome enterKeyboardMode(Keyer& keyer);
CommandOutcome keyboardPoll(Keyer& keyer);

}  // namespace dotward
