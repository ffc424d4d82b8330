// Builds the real machine from the device map and runs the keyer.
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>

#include "cli/options.h"
#include "core/console.h"
#include "platform/linux/device_map.h"
#include "platform/linux/guardian.h"
#include "platform/linux/notices.h"
#include "platform/linux/port_router.h"
#include "platform/linux/real_machine.h"
#include "platform/linux/safe_shutdown.h"
#include "platform/linux/tone_device.h"
#include "platform/linux/tty_terminal.h"
#include "program/start_up.h"

using namespace dotward;
using namespace dotward::linux_machine;

namespace {

// Runs the keyer on the real machine; the terminal is given back before it returns.
ProcessExit runKeyer(const DeviceMap& map) {
  Notices notices = stderrNotices();
  // Forked before any device is opened or thread started: it holds only what it is given.
  GuardianLink guardian = startGuardian(map.longestKeyDown);
  if (guardian.socket < 0) {
    const int why = errno;
    notices(std::string("no guardian process (") + std::strerror(why) +
            "): a killed keyer may stay keyed");
  }
  Pacing& pacing = monotonicPacing();
  PortRouter port(map, pacing, notices);
  port.guardWith(guardian);
  std::string speakerChoice;
  auto tone = makeSpeaker(map.speaker, pacing, &speakerChoice);
  tone->guardWith(guardian);
  notices("speaker: " + speakerChoice);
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
  ProcessExit end = runProgram(keyer);
  shutDown();
  return end;
}

}  // namespace

int main(int argc, char** argv) {
  if (std::optional<int> answered = cli::answerOptions(argc, argv)) return *answered;
  // A malformed map stops the program before anything is keyed or drawn.
  std::string problem;
  std::optional<DeviceMap> map = loadDeviceMap(deviceMapName, problem);
  if (!map) {
    std::fprintf(stderr, "dotward: %s\n", problem.c_str());
    return 1;
  }
  const ProcessExit end = runKeyer(*map);
  // Below the report, once the terminal is back: a journal keeps why the beacon stopped.
  if (!end.cause.empty()) logLine(end.cause);
  return end.status;
}
