/*
 * Sends message, identifier and optional long dash in an endless inner loop, while an outer loop
 * draws the main screen and recomputes the fast timing. Each text is copied into currentText and
 * walked character by character, with a check for a command after each one sent. The outcome of
 * that check decides whether the walk goes on, ends, starts over, or breaks out to the outer loop.
 * Text and position are kept in the keyer's shared state.
 */
#include "transmit/cycle.h"

#include "core/console.h"
#include "keying/element_keying.h"
#include "keying/timing.h"
#include "morse/morse_table.h"
#include "settings/dialogs.h"
#include "transmit/beacon_status.h"
#include "transmit/command_keys.h"
#include "transmit/keyboard_mode.h"
#include "transmit/slot_wait.h"

namespace dotward {

namespace {

// Sends the text; returns restartCycle to hand up, nextCharacter when the text is done.
// `sentOrdinary` tells whether a character was sent and followed by a command check.
CommandOutcome walkText(Keyer& keyer, bool& sentOrdinary) {
  RunState& st = keyer.state;
  for (;;) {  // step 1 again on restartText
    if (st.message.empty() && keyer.settings.identifier.empty()) st.currentText.assign(1, ' ');
    // With only one of the two texts empty, that one is passed over at once and no key is polled
    // for it.
    if (st.currentText.empty()) return CommandOutcome::nextCharacter;
    // A float holds whole numbers exactly up to 16777216, far above the 32767 characters an
    // entered text may have, so the equality test below is exact.
    const float length = static_cast<float>(st.currentText.size());
    st.textPosition = 1;
    CommandOutcome outcome = CommandOutcome::nextCharacter;
    for (;;) {
      if (st.textPosition > length) {
        keySymbol(keyer, 'x');
        return CommandOutcome::nextCharacter;
      }
      const char c = st.currentText[static_cast<std::size_t>(st.textPosition) - 1];
      // Markers use up a position but poll no key. Nothing resets the timing at the end of a text,
      // so a message that ends slow passes slow timing on to the identifier, until a '>' or a
      // redraw.
      if (c == '>') {
        useFastTiming(keyer);
        st.textPosition += 1;
        continue;
      }
      if (c == '<') {
        useSlowTiming(keyer);
        st.textPosition += 1;
        continue;
      }
      if (c == noKeyMarker) {
        idlePause(keyer);
        // keyboardPoll loops until a key has been sent or Escape is pressed, so the marker holds
        // the text here.
        outcome = keyboardPoll(keyer);
      } else {
        // The view points at the local c, which lives until the call returns.
        sendCharacter(keyer, std::string_view(&c, 1));
        outcome = checkCommandKey(keyer);
      }
      sentOrdinary = true;
      if (outcome == CommandOutcome::nextCharacter) {
        if (st.textPosition == length) return CommandOutcome::nextCharacter;
        st.textPosition += 1;
        continue;
      }
      // Reported as a normal end, so runCycle goes on with the next part: an abandoned message is
      // followed by the identifier.
      if (outcome == CommandOutcome::abandonText) return CommandOutcome::nextCharacter;
      if (outcome == CommandOutcome::restartCycle) return CommandOutcome::restartCycle;
      // Leaves only the inner loop; the outer one sets the position back to 1.
      break;  // restartText
    }
  }
}

}  // namespace

void showMainScreen(Keyer& keyer) {
  clearScreen(keyer);
  printItem(keyer, "DOTWARD", Separator::endLine);
  showConfiguration(keyer);
  printItem(keyer, "This is the message that will be transmitted:", Separator::endLine);
  printItem(keyer, keyer.state.message, Separator::sameLine);
  printItem(keyer, keyer.settings.identifier, Separator::endLine);
  printItem(keyer, "", Separator::endLine);
  printItem(keyer, "AVAILABLE KEYBOARD COMMANDS:", Separator::endLine);
  printItem(keyer, "D = add or remove long dash after message", Separator::endLine);
  printItem(keyer, "N = enter New message;  C = Change speed;  K = allow Keyboard input",
            Separator::endLine);
  printItem(keyer, "R = Read disk file;  W = Write disk file;  I = change Identifier string",
            Separator::endLine);
  printItem(keyer, "A = Audible tone;  X = inaudible tone;  F = change Frequency (speaker output)",
            Separator::endLine);
  printItem(keyer, "P = change output Port;  S = Save current configuration to disk;  Q = Quit",
            Separator::endLine);
}

void runCycle(Keyer& keyer) {
  long cycle = 0;  // for the supervisor's status line alone
  const bool onSlots = keyer.machine.timeSlots != nullptr;
  SlotTurn turn;
  for (;;) {
    showMainScreen(keyer);
    // Done after each redraw, so the fresh cycle does not inherit slow timing from a marker in the
    // text that was broken off.
    recomputeFastTiming(keyer);
    for (;;) {
      if (onSlots && awaitSlot(keyer, turn) == CommandOutcome::restartCycle) break;
      // A cycle that sends no ordinary character would never read a command key (an
      // empty message and an identifier of speed markers alone); check once at its end.
      bool sentOrdinary = false;
      cycle += 1;
      tellSupervisor(keyer, CyclePart::message, cycle);
      // A copy, so the blank that stands in for two empty texts never reaches the stored message.
      keyer.state.currentText = keyer.state.message;
      if (walkText(keyer, sentOrdinary) == CommandOutcome::restartCycle) break;
      tellSupervisor(keyer, CyclePart::identifier, cycle);
      keyer.state.currentText = keyer.settings.identifier;
      if (walkText(keyer, sentOrdinary) == CommandOutcome::restartCycle) break;
      if (keyer.settings.longDashEnabled != 0) {
        tellSupervisor(keyer, CyclePart::longDash, cycle);
        keyLongDash(keyer);
      }
      // Any outcome but restartCycle needs nothing more here, since no text is left to resume or
      // abandon.
      if (!sentOrdinary && checkCommandKey(keyer) == CommandOutcome::restartCycle) break;
      // The breaks above bypass this call, so only cycles that ran to their end are measured
      // against their slot.
      if (onSlots) endSlotCycle(keyer, turn);
    }
  }
}

CommandOutcome sendText(Keyer& keyer) {
  bool sentOrdinary = false;
  // The flag serves only runCycle's check at the end of a cycle, so it is dropped here.
  return walkText(keyer, sentOrdinary);
}

// c may be longer than one character: keyboardPoll passes an extended key whole, and lookupIndex
// gives one table row for it. The echo comes before the keying, so the character is on the screen
// while it is being sent.
void sendCharacter(Keyer& keyer, std::string_view c) {
  printItem(keyer, c, Separator::sameLine);
  const std::string& pattern = keyer.state.morseTable[lookupIndex(c)];
  for (char symbol : pattern) keySymbol(keyer, symbol);
  keyCharacterGap(keyer);
}

}  // namespace dotward
