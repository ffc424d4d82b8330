/*
 * Shows the current settings on the console and runs the prompts that change speeds, sidetone and
 * long dash. Answers from promptInput are stored in keyer.settings; the tone and the FAST timing
 * are also brought up to date in the run state, so they apply without a reload. Values are stored
 * before anything is worked out from them.
 */
#include "settings/dialogs.h"

#include "core/console.h"
#include "keying/timing.h"

namespace dotward {

void showConfiguration(Keyer& keyer) {
  const Settings& settings = keyer.settings;
  RunState& state = keyer.state;
  // Only exactly 1 counts as the speaker here, although keying uses it for any nonzero.
  const bool speaker = settings.speakerOutput == 1;
  printItem(keyer, "", Separator::endLine);
  printItem(keyer, "CURRENT CONFIGURATION:", Separator::endLine);
  printItem(keyer, "Identifier string = ", Separator::sameLine);
  printItem(keyer, settings.identifier, Separator::endLine);
  // Has to come before the "Output directed to" item, which prints this label.
  if (speaker) state.portLabel = "Speaker";
  printItem(keyer, "Code speeds: FAST", Separator::sameLine);
  printItem(keyer, settings.fastWpm, Separator::sameLine);
  printItem(keyer, "SLOW", Separator::sameLine);
  printItem(keyer, settings.slowWpm, Separator::sameLine);
  printItem(keyer, "WPM", Separator::sameLine);
  printItem(keyer, "  Output directed to ", Separator::sameLine);
  printItem(keyer, state.portLabel, Separator::nextZone);
  if (speaker) {
    printItem(keyer, "Tone frequency:", Separator::sameLine);
    // Taken from the run state, which askSidetone keeps equal to the stored sidetone.
    printItem(keyer, state.toneFrequency, Separator::endLine);
  }
  printItem(keyer, "computer speed factor = ", Separator::sameLine);
  printItem(keyer, state.speedFactor, Separator::endLine);
  printItem(keyer, "", Separator::endLine);
}

void askSpeeds(Keyer& keyer) {
  printItem(keyer, "", Separator::endLine);
  const auto speeds = promptInput(keyer, "Enter FAST and SLOW code speeds, separated by commas ",
                                  {FieldKind::singleField, FieldKind::singleField}, false, false);
  // Answers come back in the order of the requested kinds. Both are stored before the timing is
  // computed, so an error raised there leaves the new speeds in the settings.
  keyer.settings.fastWpm = speeds[0].single;
  keyer.settings.slowWpm = speeds[1].single;
  // FAST is in force afterwards, even after a "<"; the new SLOW waits for the next "<".
  recomputeFastTiming(keyer);
  // Called after the recompute because it is handed the run state as well as the settings. Its
  // notices go to the log, not through printItem.
  for (const std::string& notice : waitlessSpeeds(keyer.state, keyer.settings))
    keyer.machine.log.notice(notice);
}

void askSidetone(Keyer& keyer) {
  printItem(keyer, "", Separator::endLine);
  // This is the one prompt here that passes true as its last argument, and the one that needs a
  // line end printed afterwards.
  const auto frequency =
      promptInput(keyer, "Enter sidetone frequency", {FieldKind::singleField}, true, true);
  keyer.state.toneFrequency = frequency[0].single;
  keyer.settings.sidetoneFrequency = keyer.state.toneFrequency;
  // The prompt left the cursor behind the answer.
  printItem(keyer, "", Separator::endLine);
}

void askLongDash(Keyer& keyer) {
  printItem(keyer, "", Separator::endLine);
  const auto answer =
      promptInput(keyer, "Do you want to send a long dash after the message? (Y for yes)",
                  {FieldKind::textField}, true, false);
  if (!isYes(answer[0].text)) {
    keyer.settings.longDashEnabled = 0;
    return;
  }
  // Set before the length is asked, so an error in the second prompt would leave the dash on with
  // its earlier length.
  keyer.settings.longDashEnabled = 1;
  printItem(keyer, "", Separator::endLine);
  const auto seconds = promptInput(keyer, "Enter the desired dash length in seconds ",
                                   {FieldKind::singleField}, true, false);
  keyer.settings.longDashSeconds = seconds[0].single;
}

}  // namespace dotward
