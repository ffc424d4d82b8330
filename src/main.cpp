// Builds the real machine and runs the keyer.
#include "core/console.h"
#include "core/error.h"
#include "core/start_up.h"
#include "platform/linux/real_machine.h"

using namespace dotward;

int main() {
  auto clock = linux_machine::makeSystemClock();
  auto spin = linux_machine::makeSpinLoop();
  auto port = linux_machine::makeNullPort();
  auto tone = linux_machine::makeSilentTone();
  auto terminal = linux_machine::makeTerminal();
  auto files = linux_machine::makePosixFileSystem();
  Machine machine{*clock, *spin, *port, *tone, *terminal, *files};
  Keyer keyer(machine);
  int status = runProgram(keyer);
  tone->stopAll();
  return status;
}
