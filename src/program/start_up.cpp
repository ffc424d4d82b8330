#include "program/start_up.h"

#include "core/console.h"
#include "keying/timing.h"
#include "morse/morse_table.h"
#include "settings/config_file.h"
#include "settings/text_entry.h"
#include "transmit/cycle.h"

namespace dotward {

const char* const creditBanner = "DOTWARD beacon keyer";

void startUp(Keyer& keyer) {
  clearScreen(keyer);
  printItem(keyer, creditBanner, Separator::endLine);
  keyer.settings = Settings{};
  keyer.state = RunState{};
  calibrateLoops(keyer);
  keyer.state.speedFactor = speedFactor(keyer.state.calibrationBlocks);
  loadConfiguration(keyer);
  // The message a restart would otherwise lose, from the file the machine names.
  if (!keyer.machine.messageFile.empty()) {
    keyer.state.message = readMessageText(keyer.machine.files, keyer.machine.messageFile);
    keyer.machine.log.notice("message: " + std::to_string(keyer.state.message.size()) +
                             " characters from " + keyer.machine.messageFile);
  }
  // Such speeds are keyed as they stand; the operator's log is told why nothing waits.
  for (const std::string& notice : waitlessSpeeds(keyer.state, keyer.settings))
    keyer.machine.log.notice(notice);
  loadMorseTable(keyer.state);
  keyer.state.toneFrequency = keyer.settings.sidetoneFrequency;
  keyer.machine.supervisor.ready();
  runCycle(keyer);
}

ProcessExit runProgram(Keyer& keyer) {
  try {
    try {
      startUp(keyer);
    } catch (const RuntimeError& error) {
      reportFatalError(keyer, error);
    }
  } catch (const ProcessExit& end) {
    return end;
  }
}

}  // namespace dotward
