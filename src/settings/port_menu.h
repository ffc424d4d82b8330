// The output port menu of the P command.
#pragma once

#include "core/keyer.h"
#include "transmit/cycle.h"

namespace dotward {

CommandOutcome selectOutputPort(Keyer& keyer);

}  // namespace dotward
