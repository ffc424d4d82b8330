/*
 * Turns one polled key into an action on the keyer and an outcome that tells the sending loop how
 * to go on. nextCharacter resumes the text, abandonText drops the rest of it, and restartCycle
 * goes up to have the main screen drawn again, which suits commands that replace the message or
 * identifier. Some dialogs choose the outcome themselves.
 */
#include "transmit/command_keys.h"

#include "core/console.h"
#include "core/error.h"
#include "settings/config_file.h"
#include "settings/dialogs.h"
#include "settings/port_menu.h"
#include "settings/text_entry.h"
#include "transmit/keyboard_mode.h"

namespace dotward {

namespace {

// The Q dialog: ends the process with quitStatus (ProcessExit) on a yes, else abandonText.
CommandOutcome confirmQuit(Keyer& keyer) {
  // The dialog stands below the echoed characters.
  printItem(keyer, "", Separator::endLine);
  const auto answer =
      promptInput(keyer, "Quit and exit to DOS? (Y for yes)", {FieldKind::textField}, true, false);
  if (isYes(answer[0].text)) {
    // Stopped before the throw, since control does not come back to the sending loop afterwards.
    keyer.machine.tone.stopAll();
    throw ProcessExit{quitStatus, "", ""};
  }
  return CommandOutcome::abandonText;
}

}  // namespace

CommandOutcome checkCommandKey(Keyer& keyer) {
  const std::string key = pollKey(keyer);
  // No key, or an extended key (code 0 and its scan code): nothing to do.
  if (key.size() != 1) return CommandOutcome::nextCharacter;
  char letter = key[0];
  // Only a to z are folded, 'q' to 'Q' for example; other characters go on unchanged to the
  // default case.
  if (letter >= 'a' && letter <= 'z') letter = static_cast<char>(letter - 'a' + 'A');
  Settings& settings = keyer.settings;
  RunState& state = keyer.state;
  switch (letter) {
    case 'D':
      askLongDash(keyer);
      return CommandOutcome::nextCharacter;
    case 'A':
      state.toneFrequency = settings.sidetoneFrequency;
      return CommandOutcome::nextCharacter;
    case 'X':
      // Only the running frequency changes. The sidetone setting is kept, which lets A bring the
      // audible tone back.
      state.toneFrequency = inaudibleFrequency;
      return CommandOutcome::nextCharacter;
    case 'C':
      askSpeeds(keyer);
      return CommandOutcome::nextCharacter;
    case 'Q':
      return confirmQuit(keyer);
    case 'N':
      // The walk sends from a copy in currentText, so the new message is heard only once the cycle
      // restarts and copies it again.
      state.message = enterText(keyer);
      return CommandOutcome::restartCycle;
    case 'R':
      readMessageFile(keyer);
      return CommandOutcome::restartCycle;
    case 'K':
      return enterKeyboardMode(keyer);
    case 'W':
      writeMessageFile(keyer);
      // The message itself is unchanged, so no redraw is asked for; the rest of the current text
      // is dropped.
      return CommandOutcome::abandonText;
    case 'P':
      return selectOutputPort(keyer);
    case 'F':
      askSidetone(keyer);
      return CommandOutcome::nextCharacter;
    case 'I':
      settings.identifier = enterText(keyer);
      return CommandOutcome::restartCycle;
    case 'S':
      showConfiguration(keyer);
      saveConfiguration(keyer);
      return CommandOutcome::nextCharacter;
    default:
      return CommandOutcome::nextCharacter;
  }
}

}  // namespace dotward
