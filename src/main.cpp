// Builds the real machine from the device map and runs the keyer.
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>

#include "core/console.h"
#include "platform/linux/device_map.h"
#include "platform/linux/guardian.h"
#include "platform/linux/port_router.h"
#include "platform/linux/real_machine.h"
#include "platform/linux/safe_shutdown.h"
#include "platform/linux/tone_device.h"
#include "platform/linux/tty_terminal.h"
#include "program/start_up.h"

using namespace dotward;
using namespace dotward::linux_machine;

int main() {
  // A malformed map stops the program before anything is keyed or drawn.
  std::string problem;
  std::optional<DeviceMap> map = loadDeviceMap(deviceMapName, problem);
  if (!map) {
    std::fprintf(stderr, "dotward: %s\n", problem.c_str());
    return 1;
  }
  // Forked before any device is opened or thread started: it holds only what it is given.
  GuardianLink guardian = startGuardian(map->longestKeyDown);
  if (guardian.socket < 0)
    std::fprintf(stderr, "dotward: no guardian process (%s): a killed keyer may stay keyed\n",
                 std::strerror(errno));
  Pacing& pacing = monotonicPacing();
  PortRouter port(*map, pacing);
  port.guardWith(guardian);
  auto tone = makeSpeaker(map->speaker, pacing);
  tone->guardWith(guardian);
  installSafeShutdown(port, *tone);
  setShutdownGuardian(&guardian);
  setTerminalRestoreHook(restoreTerminalFromSignal);
  // A reader that goes away (a closed pipe, a restarted journal) must not end the beacon:
  // the write fails and keying goes on.
  std::signal(SIGPIPE, SIG_IGN);

  auto clock = makeSystemClock();
  auto spin = makeSpinLoop();
  auto terminal = makeTerminal();
  auto files = makePosixFileSystem();
  Machine machine{*clock, *spin, port, *tone, *terminal, *files};
  Keyer keyer(machine);
  int status = runProgram(keyer);
  shutDown();
  return status;
}
