/*
 * Polls the keyboard and sends each typed key at once, with an idle pause after an empty poll. One
 * loop serves two uses, told apart by keyboardMode: when on, it runs until Escape; when off, it
 * also ends after the first key sent.
 */
#include "transmit/keyboard_mode.h"

#include <string>

#include "core/console.h"
#include "keying/element_keying.h"
#include "transmit/command_keys.h"

namespace dotward {

namespace {
constexpr char escapeCode = 27;
}  // namespace

CommandOutcome enterKeyboardMode(Keyer& keyer) {
  printItem(keyer, "", Separator::endLine);
  printItem(keyer, "Keyboard mode -- Press escape to return to main program", Separator::endLine);
  keyer.state.keyboardMode = true;
  return keyboardPoll(keyer);
}

CommandOutcome keyboardPoll(Keyer& keyer) {
  for (;;) {
    std::string key = pollKey(keyer);
    // Gives the string a first character, so key[0] below can be read.
    if (key.empty()) key.assign(1, noKeyMarker);
    if (key[0] == escapeCode) {
      keyer.state.keyboardMode = false;
      return CommandOutcome::restartText;
    }
    // A typed code 28 is the marker itself and counts as no key.
    if (key.size() == 1 && key[0] == noKeyMarker) {
      idlePause(keyer);
      continue;
    }
    sendCharacter(keyer, key);
    if (!keyer.state.keyboardMode) return checkCommandKey(keyer);
  }
}

}  // namespace dotward
