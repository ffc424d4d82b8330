// The main screen and the endless transmission cycle: the heart of the keyer. Everything
// here keys through keySymbol (speaker or port, as the settings say), so any of it may
// raise the run-time errors of keying ("Device unavailable", "Illegal function call")
// and the dialogs a command key opens; the key is up again after every element.
#pragma once

#include <string_view>

#include "core/keyer.h"

namespace dotward {

// Clears the screen and draws the main screen: the title, the configuration, the message
// and identifier that will be transmitted, and the command list. The cursor is left at
// column 1 of the row after the list, where the transmission is echoed.
void showMainScreen(Keyer& keyer);

// Draws the main screen, then sends the message, the identifier and (when enabled) the
// long dash, again and again. A command that changes what the screen shows draws it
// again and starts the cycle afresh at fast speed. When the machine keeps time slots,
// each cycle starts at a slot start and the key stays up until then (slot_wait.h). Never returns:
// the process ends by ProcessExit (Q answered yes, Ctrl+C at a prompt) or by a run-time error.
[[noreturn]] void runCycle(Keyer& keyer);

// Sends currentText from its first character at the speed in force: '>' and '<' switch
// to fast and slow timing and key nothing; the no-key marker is an idle pause with a
// keyboard poll; every other character is sent (sendCharacter) and followed by one check
// for a command key. After the last character comes the word space. A command that
// restarts the text starts again from its first character; one that abandons it ends it
// at once (no word space). With both message and identifier empty, the text is one blank,
// so that the cycle still keys and reads commands. Returns restartCycle when a command
// needs the main screen drawn again, else nextCharacter.
CommandOutcome sendText(Keyer& keyer);

// Echoes c at the cursor, keys its Morse pattern (lookupIndex in the Morse table) at the
// timing in force, then the gap after a character. Reads no key.
void sendCharacter(Keyer& keyer, std::string_view c);

}  // namespace dotward
