// Builds the real machine from the device map and runs the keyer.
#include <unistd.h>

#include <csignal>
#include <cstdio>

#include "core/console.h"
#include "platform/linux/device_map.h"
#include "platform/linux/paced_loop.h"
#include "platform/linux/port_router.h"
#include "platform/linux/real_machine.h"
#include "platform/linux/safe_shutdown.h"
#include "platform/linux/timing_setup.h"
#include "platform/linux/tone_device.h"
#include "platform/linux/tty_terminal.h"
#include "program/start_up.h"

using namespace dotward;
using namespace dotward::linux_machine;

namespace {

int runOn(Machine& machine) {
  Keyer keyer(machine);
  int status = runProgram(keyer);
  shutDown();
  return status;
}

}  // namespace

int main() {
  // A malformed map stops the program before anything is keyed or drawn.
  std::string problem;
  std::optional<DeviceMap> map = loadDeviceMap(deviceMapName, problem);
  if (!map) {
    std::fprintf(stderr, "dotward: %s\n", problem.c_str());
    return 1;
  }
  minimiseTimerSlack();
  if (map->timing.priority == Priority::realtime) {
    // On a terminal the screen is drawn over stderr, so the notice would be lost there:
    // a service's journal or a redirected stderr gets it.
    std::string notice = raisePriority();
    if (!notice.empty() && ::isatty(STDERR_FILENO) != 1)
      std::fprintf(stderr, "dotward: %s\n", notice.c_str());
  }
  Pacing& pacing = monotonicPacing();
  PortRouter router(*map, pacing);
  auto speaker = makeSpeaker(map->speaker, pacing);
  installSafeShutdown(router, *speaker);
  setTerminalRestoreHook(restoreTerminalFromSignal);
  // A reader that goes away (a closed pipe, a restarted journal) must not end the beacon:
  // the write fails and keying goes on.
  std::signal(SIGPIPE, SIG_IGN);

  auto systemClock = makeSystemClock();
  auto console = makeTerminal();
  auto files = makePosixFileSystem();
  if (map->timing.loop == SpinKind::cpu) {
    CpuSpinLoop spin;
    Machine machine{*systemClock, spin, router, *speaker, *console, *files};
    return runOn(machine);
  }
  // Every visible action waits for the paced loop's cursor.
  PacedLoop spin(pacing);
  auto clock = pacedClock(*systemClock, spin);
  auto port = pacedPort(router, spin);
  auto tone = pacedTone(*speaker, spin);
  auto terminal = pacedTerminal(*console, spin);
  Machine machine{*clock, spin, *port, *tone, *terminal, *files};
  return runOn(machine);
}
