// The command keys read between transmitted characters.
#pragma once

#include "core/keyer.h"

namespace dotward {

// Takes at most one key from the keyboard, without waiting, and acts on it when it is
// one of the command letters (either case); any other key, extended keys included, is
// dropped. Returns how the text goes on; does not return when the operator quits.
CommandOutcome checkCommandKey(Keyer& keyer);

}  // namespace dotward
