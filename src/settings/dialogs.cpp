// First cut; the dialogs work replaces it.
#include "settings/dialogs.h"

#include "core/console.h"

namespace dotward {

void showConfiguration(Keyer& keyer) {
  printItem(keyer, "", Separator::endLine);
  printItem(keyer, "CURRENT CONFIGURATION:", Separator::endLine);
  printItem(keyer, "Identifier string = ", Separator::sameLine);
  printItem(keyer, keyer.settings.identifier, Separator::endLine);
  if (keyer.settings.speakerOutput == 1) keyer.state.portLabel = "Speaker";
  printItem(keyer, "Code speeds: FAST", Separator::sameLine);
  printItem(keyer, keyer.settings.fastWpm, Separator::sameLine);
  printItem(keyer, "SLOW", Separator::sameLine);
  printItem(keyer, keyer.settings.slowWpm, Separator::sameLine);
  printItem(keyer, "WPM", Separator::sameLine);
  printItem(keyer, "  Output directed to ", Separator::sameLine);
  printItem(keyer, keyer.state.portLabel, Separator::nextZone);
  if (keyer.settings.speakerOutput == 1) {
    printItem(keyer, "Tone frequency:", Separator::sameLine);
    printItem(keyer, keyer.state.toneFrequency, Separator::endLine);
  }
  printItem(keyer, "computer speed factor = ", Separator::sameLine);
  printItem(keyer, keyer.state.speedFactor, Separator::endLine);
  printItem(keyer, "", Separator::endLine);
}
void askSpeeds(Keyer&) {}
void askSidetone(Keyer&) {}
void askLongDash(Keyer&) {}

}  // namespace dotward
