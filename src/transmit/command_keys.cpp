// First cut: Q quits at once; the command keys work replaces it.
#include "transmit/command_keys.h"

#include "core/console.h"

namespace dotward {

CommandOutcome checkCommandKey(Keyer& keyer) {
  std::string key = pollKey(keyer);
  if (key == "Q" || key == "q") return confirmQuit(keyer);
  return CommandOutcome::nextCharacter;
}
CommandOutcome confirmQuit(Keyer&) { throw ProcessExit{0}; }

}  // namespace dotward
