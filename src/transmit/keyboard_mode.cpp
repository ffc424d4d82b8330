// First cut; the keyboard mode work replaces it.
#include "transmit/keyboard_mode.h"

namespace dotward {

CommandOutcome enterKeyboardMode(Keyer&) { return CommandOutcome::restartText; }
CommandOutcome keyboardPoll(Keyer&) { return CommandOutcome::nextCharacter; }

}  // namespace dotward
