// Builds the real machine from the device map and runs the keyer.
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <sstream>

#include "cli/devices_in_use.h"
#include "cli/options.h"
#include "cli/wiring_check.h"
#include "core/console.h"
#include "platform/linux/file_devices.h"
#include "platform/linux/guardian/guardian.h"
#include "platform/linux/os/exclusive_lock.h"
#include "platform/linux/ports/port_router.h"
#include "platform/linux/real_machine.h"
#include "platform/linux/safe_shutdown.h"
#include "platform/linux/service/systemd_notify.h"
#include "platform/linux/sound/tone_device.h"
#include "platform/linux/terminal/tty_terminal.h"
#include "platform/linux/time/paced_loop.h"
#include "platform/linux/time/timing_setup.h"
#include "platform/linux/time/wall_clock.h"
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
  // First, so that the guardian runs at the keyer's priority.
  setUpTiming(map.timing, notices);
  // Forked before any device is opened or thread started: it holds only what it is given.
  GuardianLink guardian;
  guardian.notices = notices;
  guardian.releaseNow = releaseNow;
  if (!startGuardian(guardian, map.longestKeyDown)) {
    const int why = errno;
    notices(std::string("no guardian process (") + std::strerror(why) +
            "): a killed keyer may stay keyed");
  }
  Pacing& pacing = monotonicPacing();
  PortRouter router(map, pacing, notices);
  router.guardWith(guardian);
  std::string speakerChoice;
  auto speaker = makeSpeaker(map.speaker, pacing, &speakerChoice, notices);
  speaker->guardWith(guardian);
  notices("speaker: " + speakerChoice);
  // Said at once, so that a service's journal shows why nothing is keyed.
  const cli::NothingKeyed nothing = cli::nothingKeyed(map, speakerChoice);
  if (!nothing.silentSpeaker.empty()) notices(nothing.silentSpeaker);
  if (nothing.unwiredPort) router.warnUnwired(*nothing.unwiredPort);
  installSafeShutdown(router, *speaker);
  setShutdownGuardian(&guardian);
  setTerminalRestoreHook(restoreTerminalFromSignal);
  // A reader that goes away (a closed pipe, a restarted journal) must not end the beacon:
  // the write fails and keying goes on.
  std::signal(SIGPIPE, SIG_IGN);

  auto systemClock = makeSystemClock();
  auto tty = makeTerminal(run.unattended);
  // The PTT line drops on time while nothing is keyed, and at once when a dialog waits.
  router.dropPttOnTime();
  auto console = pttTerminal(*tty, [&router] { router.dropPtt(); });
  auto files = makePosixFileSystem();
  NoticeLog log(notices);
  auto supervisor = makeSystemdSupervisor();
  auto wallClock = makeWallClock(notices);
  if (map.timing.loop == SpinKind::cpu) {
    CpuSpinLoop spin;
    Machine machine{*systemClock, spin, router, *speaker, *console, *files, log, *supervisor};
    const TimeSlots slots{map.schedule.value_or(SlotSchedule{}), *wallClock};
    if (map.schedule) machine.timeSlots = &slots;
    return runOn(machine);
  }
  // Every visible action waits for the paced loop's cursor.
  PacedLoop spin(pacing);
  router.onLead([&spin](double seconds) { spin.delayBy(seconds); });
  auto clock = pacedClock(*systemClock, spin);
  auto port = pacedPort(router, spin);
  auto tone = pacedTone(*speaker, spin);
  auto terminal = pacedTerminal(*console, spin);
  Machine machine{*clock, spin, *port, *tone, *terminal, *files, log, *supervisor};
  auto slotClock = pacedSlotClock(*wallClock, spin);
  const TimeSlots slots{map.schedule.value_or(SlotSchedule{}), *slotClock};
  if (map.schedule) machine.timeSlots = &slots;
  const ProcessExit end = runOn(machine);
  router.onLead(nullptr);
  return end;
}

}  // namespace

int main(int argc, char** argv) {
  cli::RunOptions run;
  if (std::optional<int> answered = cli::answerOptions(argc, argv, run)) return *answered;
  // One keyer to a working folder, locked before anything is opened, drawn or forked.
  const FolderLock folder = lockWorkingFolder();
  if (folder.inUse) {
    std::fprintf(stderr, "dotward: %s\n", folder.problem.c_str());
    return 1;
  }
  if (folder.fd < 0) logLine(folder.problem);
  // A malformed map stops the program before anything is keyed or drawn.
  std::string problem;
  std::optional<DeviceMap> map = loadDeviceMap(deviceMapName, problem);
  if (!map) {
    std::fprintf(stderr, "dotward: %s\n", problem.c_str());
    return 1;
  }
  // So is a file for keying to write that could block it (a FIFO, a socket, a device).
  if (std::string refused = refusedFileDevice(*map); !refused.empty()) {
    std::fprintf(stderr, "dotward: %s\n", refused.c_str());
    return 1;
  }
  const std::string held = cli::configuredDeviceInUse(*map);
  if (!held.empty()) {
    std::fprintf(stderr, "dotward: %s\n", held.c_str());
    return 1;
  }
  const ProcessExit end = runKeyer(*map, run);
  // Below the report, once the terminal is back: a journal keeps why the beacon stopped,
  // the report itself too unless stderr is the terminal that showed it.
  if (!end.report.empty()) (run.unattended ? Notices(logLine) : stderrNotices())(end.report);
  if (!end.cause.empty()) logLine(end.cause);
  return end.status;
}
