// The line the beacon's service manager shows for it: what is being sent, where, at which
// speeds, in which cycle.
#pragma once

#include <string>

#include "core/keyer.h"

namespace dotward {

// The part of the cycle being sent.
enum class CyclePart { message, identifier, longDash };

// "cycle 3: the message \"VVV TEST\" to port 2FCH at 13 WPM (slow 5)": printable ASCII
// only (any other byte of the text is '?'), the message cut at 60 characters. `cycle`
// counts from 1 at start-up and goes on across commands.
std::string beaconStatus(const Keyer& keyer, CyclePart part, long cycle);

// Tells the supervisor what is being sent now.
void tellSupervisor(Keyer& keyer, CyclePart part, long cycle);

}  // namespace dotward
