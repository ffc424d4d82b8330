// Builds the real machine from the device map and runs the keyer.
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <sstream>

#include "cli/options.h"
#include "core/console.h"
#include "platform/linux/guardian/guardian.h"
#include "platform/linux/ports/port_router.h"
#include "platform/linux/real_machine.h"
#include "platform/linux/safe_shutdown.h"
#include "platform/linux/sound/tone_device.h"
#include "platform/linux/terminal/tty_terminal.h"
#include "platform/linux/time/paced_loop.h"
#include "platform/linux/time/timing_setup.h"
#include "platform/linux/wiring/device_map.h"
#include "platform/linux/wiring/notices.h"
#include "program/start_up.h"

using namespace dotward;
using namespace dotward::linux_machine;

namespace {

ProcessExit runOn(Machine& machine) {
  Keyer keyer(machine);
  ProcessExit end = runProgram(keyer);
  shutDown();
  return end;
}

// The timer slack for the paced loop's sleeps, and real-time priority when the map asks
// (a service unit may have started the keyer so already).
void setUpTiming(const TimingWiring& timing, const Notices& notices) {
  minimiseTimerSlack();
  if (timing.loop == SpinKind::clock) shortenTimeSlice();
  if (timing.loop == SpinKind::cpu) {
    if (std::string left = leaveRealtime(); !left.empty()) notices(left);
  }
  if (timing.priority != Priority::realtime) return;
  std::istringstream refused(raisePriority());
  for (std::string line; std::getline(refused, line);) notices(line);
}

// Runs the keyer on the real machine; the terminal is given back before it returns.
ProcessExit runKeyer(const DeviceMap& map, const cli::RunOptions& run) {
  Notices notices = stderrNotices();
  // Forked before any device is opened or thread started: it holds only what it is given.
  GuardianLink guardian = startGuardian(map.longestKeyDown);
  if (guardian.socket < 0) {
    const int why = errno;
    notices(std::string("no guardian process (") + std::strerror(why) +
            "): a killed keyer may stay keyed");
  }
  setUpTiming(map.timing, notices);
  Pacing& pacing = monotonicPacing();
  PortRouter router(map, pacing, notices);
  router.guardWith(guardian);
  std::string speakerChoice;
  auto speaker = makeSpeaker(map.speaker, pacing, &speakerChoice);
  speaker->guardWith(guardian);
  notices("speaker: " + speakerChoice);
  installSafeShutdown(router, *speaker);
  setShutdownGuardian(&guardian);
  setTerminalRestoreHook(restoreTerminalFromSignal);
  // A reader that goes away (a closed pipe, a restarted journal) must not end the beacon:
  // the write fails and keying goes on.
  std::signal(SIGPIPE, SIG_IGN);

  auto systemClock = makeSystemClock();
  auto console = makeTerminal(run.unattended);
  auto files = makePosixFileSystem();
  if (map.timing.loop == SpinKind::cpu) {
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

}  // namespace

int main(int argc, char** argv) {
  cli::RunOptions run;
  if (std::optional<int> answered = cli::answerOptions(argc, argv, run)) return *answered;
  // A malformed map stops the program before anything is keyed or drawn.
  std::string problem;
  std::optional<DeviceMap> map = loadDeviceMap(deviceMapName, problem);
  if (!map) {
    std::fprintf(stderr, "dotward: %s\n", problem.c_str());
    return 1;
  }
  const ProcessExit end = runKeyer(*map, run);
  // Below the report, once the terminal is back: a journal keeps why the beacon stopped.
  if (!end.cause.empty()) logLine(end.cause);
  return end.status;
}
