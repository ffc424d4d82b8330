/*
 * Asks the operator for an output and writes the answer into the keyer's settings and its port
 * label. A first question can end the dialog before anything is changed. After it, answers 1 to 5
 * copy a row of a constant table, 6 switches to the speaker, and 7 hands over to a second dialog
 * that reads an address and both key values. A choice that goes through ends by showing the
 * configuration, so the operator sees what is now in force.
 */
#include "settings/port_menu.h"

#include <array>
#include <string>

#include "core/console.h"
#include "core/error.h"
#include "core/number_text.h"
#include "settings/dialogs.h"

namespace dotward {

namespace {

struct PortChoice {
  // The decimal value of the label's hexadecimal number: 3FC is 3 * 256 + 15 * 16 + 12 = 1020.
  // Neither is derived from the other, so the two must be changed together.
  float address;
  const char* label;
  int16_t keyDown;
  int16_t keyUp;
};

// Answers "1" to "5": two serial control registers keyed with 1 and 2, three parallel data
// registers keyed with 15 and 240.
constexpr std::array<PortChoice, 5> portChoices{{
    {1020, "03FCH", 1, 2},
    {764, "02FCH", 1, 2},
    {888, "0378H", 15, 240},
    {956, "03BCH", 15, 240},
    {632, "0278H", 15, 240},
}};

// The menu answer 1 to 7, compared as a text.
int askChoice(Keyer& keyer) {
  for (;;) {
    printItem(keyer, "", Separator::endLine);
    printItem(keyer,
              "1 = 3FCH; 2 = 2FCH; 3 = 378H; 4 = 3BCH; 5 = 278H; 6 = Speaker; 7 = User defined",
              Separator::endLine);
    printItem(keyer, "", Separator::endLine);
    const std::string answer = promptInput(keyer, "Enter the number corresponding to your choice  ",
                                           {FieldKind::textField}, false, true)[0]
                                   .text;
    // The whole answer has to match, so "07" or an empty answer fits no number and the menu is
    // printed again.
    for (int choice = 1; choice <= 7; ++choice) {
      if (answer == std::to_string(choice)) return choice;
    }
    printItem(keyer, "Input must be a number from 1 to 7", Separator::endLine);
  }
}

void askUserDefinedPort(Keyer& keyer) {
  printItem(keyer, "", Separator::endLine);
  printItem(keyer, "Enter address of the port's CONTROL REGISTER as a 3-digit hexadecimal number",
            Separator::endLine);
  const std::string typed = promptInput(keyer, "", {FieldKind::textField}, false, true)[0].text;
  printItem(keyer, "", Separator::endLine);
  printItem(keyer, "Enter keydown and keyup variables on the same line, separated by commas",
            Separator::endLine);
  printItem(keyer, "Suggested values are 1, 2 for COM ports and 15, 240 for LPT ports",
            Separator::endLine);
  // Both prompts are answered before the first setting is stored, so an error raised while asking
  // leaves the old output in place.
  const auto keys =
      promptInput(keyer, "", {FieldKind::integerField, FieldKind::integerField}, false, false);
  Settings& settings = keyer.settings;
  settings.keyDownValue = keys[0].integer;
  settings.keyUpValue = keys[1].integer;
  // Only the first three characters count: "3FCH" is cut to "3FC", which gives the label "03FCH"
  // and the address 1020. A shorter entry is taken as it is.
  const std::string address = typed.substr(0, 3);
  keyer.state.portLabel = "0" + address + "H";
  const BasedNumber value = readHexText(address, 0);
  if (value.number.markMisused) raiseError("Type mismatch");
  settings.portAddress = value.number.single;
  settings.speakerOutput = 0;
}

}  // namespace

CommandOutcome selectOutputPort(Keyer& keyer) {
  printItem(keyer, "", Separator::endLine);
  const std::string change =
      promptInput(keyer, "Change output port (Y for yes)", {FieldKind::textField}, true, false)[0]
          .text;
  if (!isYes(change)) return CommandOutcome::abandonText;
  printItem(keyer, "", Separator::endLine);
  printItem(keyer, "Select one of the port address options listed below:", Separator::endLine);
  printItem(keyer,
            "  Note:  On many PCs 3FCH is the CONTROL REGISTER address for COM1, 2FCH is the   "
            "CONTROL REGISTER for COM2, and 378H is the data register address for LPT1",
            Separator::endLine);
  const int choice = askChoice(keyer);
  Settings& settings = keyer.settings;
  if (choice <= 5) {
    // Answers count from 1 and the table from 0: answer 4 reads index 3, the address 956 with the
    // label 03BCH.
    const PortChoice& port = portChoices[static_cast<std::size_t>(choice - 1)];
    settings.portAddress = port.address;
    keyer.state.portLabel = port.label;
    settings.keyDownValue = port.keyDown;
    settings.keyUpValue = port.keyUp;
    // A port choice has to clear this flag, because beaconStatus names the speaker whenever it is
    // not 0, whatever the port label says.
    settings.speakerOutput = 0;
  } else if (choice == 6) {
    // Address, label and key values stay as the last port choice left them.
    settings.speakerOutput = 1;  // the display names it "Speaker"
  } else {
    askUserDefinedPort(keyer);
  }
  showConfiguration(keyer);
  return CommandOutcome::nextCharacter;
}

}  // namespace dotward
