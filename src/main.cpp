// Builds the real machine from the device map and runs the keyer.
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <vector>

#include "cli/devices_in_use.h"
#include "cli/live_monitor.h"
#include "cli/options.h"
#include "cli/wiring_check.h"
#include "core/console.h"
#include "listening/listener.h"
#include "platform/linux/capture/capture.h"
#include "platform/linux/guardian/guardian.h"
#include "platform/linux/os/exclusive_lock.h"
#include "platform/linux/ports/port_router.h"
#include "platform/linux/run/device_wait.h"
#include "platform/linux/run/file_devices.h"
#include "platform/linux/run/kept_files.h"
#include "platform/linux/run/real_machine.h"
#include "platform/linux/run/safe_shutdown.h"
#include "platform/linux/run/wiring_probe.h"
#include "platform/linux/service/systemd_notify.h"
#include "platform/linux/sound/tone_device.h"
#include "platform/linux/terminal/tty_terminal.h"
#include "platform/linux/time/paced_loop.h"
#include "platform/linux/time/timing_setup.h"
#include "platform/linux/time/wait_break.h"
#include "platform/linux/time/wall_clock.h"
#include "platform/linux/wiring/device_map.h"
#include "platform/linux/wiring/map_text.h"
#include "platform/linux/wiring/notices.h"
#include "program/start_up.h"
#include "settings/config_file.h"

using namespace dotward;
using namespace dotward::linux_machine;

namespace {

// The listener, when there is one, stops before the ports are released.
ProcessExit runOn(Machine& machine, cli::LiveMonitorPtr& monitor) {
  Keyer keyer(machine);
  ProcessExit end = runProgram(keyer);
  monitor.reset();
  shutDown();
  return end;
}

// The timer slack for the paced loop's sleeps, and real-time priority when the map asks or,
// under the units, unless it says no (a unit may have started the keyer so already).
// Returns whether the memory is locked.
bool setUpTiming(const TimingWiring& timing, const Notices& notices, bool service) {
  minimiseTimerSlack();
  if (timing.loop == SpinKind::clock) shortenTimeSlice();
  if (timing.loop == SpinKind::cpu) {
    if (std::string left = leaveRealtime(); !left.empty()) notices(left);
  }
  const PriorityAsk ask = askedPriority(timing, service);
  const PriorityOutcome got = setPriority(ask);
  // A keyer started by hand that asks nothing says nothing, as ever.
  if (service || ask.realtime) notices(got.line);
  return got.locked;
}

// Runs the keyer on the real machine; the terminal is given back before it returns.
ProcessExit runKeyer(const DeviceMap& map, const cli::RunOptions& run) {
  Notices notices = stderrNotices();
  // This thread's waits end at once when a device is lost (wait_break.h).
  keyerWaitsHere();
  // First, so that the guardian runs at the keyer's priority.
  const bool locked = setUpTiming(map.timing, notices, run.service);
  // Forked before any device is opened or thread started: it holds only what it is given.
  GuardianLink guardian;
  guardian.lockMemory = locked;
  guardian.notices = notices;
  guardian.releaseNow = releaseNow;
  if (!startGuardian(guardian, map.longestKeyDown)) {
    const int why = errno;
    notices(std::string("no guardian process (") + std::strerror(why) +
            "): a killed keyer may stay keyed");
  }
  Pacing& pacing = monotonicPacing();
  KeyRing keyed;  // what [monitor] compares the receiver's audio with
  PortRouter router(map, pacing, notices);
  router.guardWith(guardian);
  // A device unplugged while keying: the keys are up and the tone stops at once, and the
  // keyer's next action ends the run with the loss's run-time error.
  router.watchDevices([] {
    releaseNow();
    breakKeyerWaits();
  });
  // The heartbeat says whether a key or the PTT line is down (shutDown ends it first).
  guardian.keyed = [&router] { return router.keyed(); };
  std::string speakerChoice;
  auto speaker = withPtt(makeSpeaker(map.speaker, pacing, &speakerChoice, notices), router, pacing);
  if (map.monitor.enabled) {
    speaker = withHeardTones(std::move(speaker), keyed, pacing);
    router.onKey([&keyed, &pacing](uint16_t, bool down) { keyed.put(pacing.now(), down); });
  }
  speaker->guardWith(guardian);
  notices("speaker: " + speakerChoice);
  // A sound card's stream runs from start-up on a schedule, so that its queue is settled,
  // and its latency known, by the first slot (an output that cannot open is told by the
  // first tone).
  if (map.schedule) speaker->latency();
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
  // The PTT line drops on time while nothing is keyed, and before a dialog waits.
  router.dropPttOnTime();
  auto withPttLine = [&router](Terminal& terminal) {
    return pttTerminal(
        terminal, [&router] { router.dropPtt(); }, [&router] { router.pttKeyRead(); });
  };
  // W must not put a message in place of a file keying writes to, nor of the files that
  // make the next start (the settings, the map and the message file it names).
  std::vector<std::string> own{configFileName, deviceMapName};
  if (!map.messageFile.empty()) own.push_back(map.messageFile);
  auto files = keepingKeyingFiles(makePosixFileSystem(), keyingFiles(map), own);
  NoticeLog log(notices);
  auto systemd = makeSystemdSupervisor();
  auto supervisor = std::make_unique<listening::HeardStatus>(*systemd);
  auto wallClock = makeWallClock(notices);
  // A cycle's hold of the PTT line ends with the cycle; a lost device ends a slot's wait.
  auto slotWall = pttSlotClock(
      *wallClock, [&router] { router.endPttHold(); }, [&router] { return router.lostFault(); });
  if (map.timing.loop == SpinKind::cpu) {
    CpuSpinLoop spin;
    auto console = withPttLine(*tty);
    Machine machine{*systemClock, spin, router, *speaker, *console, *files, log, *supervisor};
    const TimeSlots slots{map.schedule.value_or(SlotSchedule{}), *slotWall};
    if (map.schedule) machine.timeSlots = &slots;
    machine.messageFile = map.messageFile;
    cli::LiveMonitorPtr monitor =
        cli::startLiveMonitor(map.monitor, pacing, keyed, log, *supervisor);
    return runOn(machine, monitor);
  }
  // Every visible action waits for the paced loop's cursor.
  PacedLoop spin(pacing);
  router.onLead([&spin](double seconds) { spin.delayBy(seconds); });
  auto clock = pacedClock(*systemClock, spin);
  auto port = pacedPort(router, spin);
  auto tone = pacedTone(*speaker, spin);
  // Outside the pacing: a key read ends a cycle's hold before the gap after it is waited.
  auto pacedConsole = pacedTerminal(*tty, spin);
  auto terminal = withPttLine(*pacedConsole);
  Machine machine{*clock, spin, *port, *tone, *terminal, *files, log, *supervisor};
  auto slotClock = pacedSlotClock(*slotWall, spin);
  const TimeSlots slots{map.schedule.value_or(SlotSchedule{}), *slotClock};
  if (map.schedule) machine.timeSlots = &slots;
  machine.messageFile = map.messageFile;
  cli::LiveMonitorPtr monitor = cli::startLiveMonitor(map.monitor, pacing, keyed, log, *supervisor);
  const ProcessExit end = runOn(machine, monitor);
  router.onLead(nullptr);
  return end;
}

// A device the settings key that is not there yet (an adapter not plugged in, a sound
// card still loading) is waited for, before the guardian is forked or the screen drawn:
// a service stays up, says once what it waits for (the journal, its status, the console)
// and once when it comes, and starts as soon as it is there.
// Returns "" once they are there, or the driver that came while a service waited (which
// must be started again to reach its devices).
std::string waitForTheDevices(const DeviceMap& map) {
  const std::vector<NeededDevice> needed = cli::devicesTheSettingsUse(map);
  if (missingDevices(needed).empty()) return "";
  Notices notices = stderrNotices();
  auto supervisor = makeSystemdSupervisor();
  const bool console = ::isatty(STDOUT_FILENO) == 1;
  bool first = true;
  const std::string driver = waitForDevices(
      needed,
      [&](const std::string& said) {
        // A name from the map may hold bytes a terminal would act on.
        const std::string line = map_text::escapedControls(said);
        notices(line);
        if (console) {
          std::printf("%s\n", line.c_str());
          std::fflush(stdout);
        }
        supervisor->status(line);
        // The unit is up while it waits: a start that blocked until the device came would
        // time out, and a failed one would be tried again for ever.
        if (first) supervisor->ready();
        first = false;
      },
      watchdogPing, "/sys", underServiceManager() ? "/proc/devices" : "");
  // Keys pressed while it waited would be read as commands once the screen is up.
  if (::isatty(STDIN_FILENO) == 1) ::tcflush(STDIN_FILENO, TCIFLUSH);
  return driver;
}

// "" or why a key device the settings use is no such device (a serial: node that is a
// plain file, a cm108: node that is /dev/null): a start would fail only at its first write.
std::string wrongKindOfDevice(const std::vector<NeededDevice>& needed) {
  for (const NeededDevice& device : needed)
    if (std::string wrong = device.speaker ? "" : wrongKindOfNode(device.port); !wrong.empty())
      return device.what + ": " + wrong;
  return "";
}

}  // namespace

int main(int argc, char** argv) {
  cli::RunOptions run;
  if (std::optional<int> answered = cli::answerOptions(argc, argv, run)) return *answered;
  // One keyer to a working folder, locked before anything is opened, drawn or forked.
  const FolderLock folder = lockWorkingFolder();
  if (folder.inUse) {
    logLine(folder.problem);
    return 1;
  }
  if (folder.fd < 0) logLine(folder.problem);
  // A malformed map stops the program before anything is keyed or drawn.
  std::string problem;
  std::optional<DeviceMap> map = loadDeviceMap(deviceMapName, problem);
  if (!map) {
    logLine(problem);
    return 1;
  }
  // So is a line name on two chips, a cm108:auto with several to take, a hidraw node that is
  // not a CM108's, or a name nothing carries that the run would not wait for. One the
  // settings use that is not there yet is found after the wait.
  const std::vector<NeededDevice> needed = cli::devicesTheSettingsUse(*map);
  if (std::string refused = findNamedDevices(
          *map, "/sys", [&](const PortWiring& wiring) { return cli::amongNeeded(needed, wiring); });
      !refused.empty()) {
    logLine(std::string(deviceMapName) + ": " + refused);
    return 1;
  }
  // So is a file for keying to write that could block it (a FIFO, a socket, a device), or
  // that is the settings or the map.
  if (std::string refused = refusedFileDevice(*map, {configFileName, deviceMapName});
      !refused.empty()) {
    logLine(refused);
    return 1;
  }
  if (std::string wrong = wrongKindOfDevice(needed); !wrong.empty()) {
    logLine(wrong);
    return 1;
  }
  const std::string held = cli::configuredDeviceInUse(*map);
  if (!held.empty()) {
    logLine(held);
    return 1;
  }
  if (!waitForTheDevices(*map).empty()) return 3;
  // What came may still be refused: a hidraw node that is not a CM108's, two CM108s at once.
  if (std::string refused = findNamedDevices(*map); !refused.empty()) {
    logLine(std::string(deviceMapName) + ": " + refused);
    return 1;
  }
  if (std::string wrong = wrongKindOfDevice(needed); !wrong.empty()) {
    logLine(wrong);
    return 1;
  }
  const ProcessExit end = runKeyer(*map, run);
  // Below the report, once the terminal is back: a journal keeps why the beacon stopped,
  // the report itself too unless stderr is the terminal that showed it.
  if (!end.report.empty()) (run.unattended ? Notices(logLine) : stderrNotices())(end.report);
  if (!end.cause.empty()) logLine(end.cause);
  return end.status;
}
