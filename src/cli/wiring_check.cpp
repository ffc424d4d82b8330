#include "cli/wiring_check.h"

#include <cstdio>
#include <filesystem>
#include <optional>
#include <vector>

#include "cli/devices_in_use.h"
#include "core/error.h"
#include "core/numeric.h"
#include "keying/devices.h"
#include "keying/timing.h"
#include "platform/linux/capture/capture.h"
#include "platform/linux/os/exclusive_lock.h"
#include "platform/linux/os/files.h"
#include "platform/linux/ports/port_router.h"
#include "platform/linux/run/device_wait.h"
#include "platform/linux/run/file_devices.h"
#include "platform/linux/run/wiring_probe.h"
#include "platform/linux/sound/tone_device.h"
#include "platform/linux/sound/tone_renderer.h"
#include "platform/linux/time/timing_setup.h"
#include "platform/linux/time/wall_clock.h"
#include "platform/linux/wiring/device_map.h"
#include "platform/timer.h"
#include "settings/config_file.h"
#include "settings/text_entry.h"
#include "transmit/time_slots.h"

namespace dotward::cli {

namespace {

using namespace linux_machine;

constexpr const char* usedMark = "  <- DOTWARD.CFG";
constexpr const char* waitNote = ": not there yet, the keyer waits for it";

// A device a run would wait for rather than fail on: one the settings use, absent.
bool waitedFor(const std::vector<NeededDevice>& needed, const PortWiring* port, bool speaker) {
  for (const NeededDevice& device : needed) {
    if (device.speaker != speaker) continue;
    if (port != nullptr && device.port.identity() != port->identity()) continue;
    if (!deviceMissing(device).empty()) return true;
  }
  return false;
}

// The settings, or why they cannot be read: the system's own reader and messages.
std::optional<Settings> readSettings(std::string& problem) {
  Settings settings;
  try {
    auto files = makePosixFileSystem();
    readConfiguration(*files, settings);
  } catch (const RuntimeError& error) {
    problem = error.cause.empty() ? std::string(configFileName) + ": " + error.message
                                  : error.cause + " (" + error.message + ")";
    return std::nullopt;
  }
  return settings;
}

// The calibration the paced loop arrives at. A dot's loops come out near 30000 / WPM
// whatever the loop's speed (the speed factor grows as its block shortens), so this tells
// which speeds leave no waits on any machine.
RunState pacedCalibration() {
  RunState state;
  state.secondsPerLoopBlock = static_cast<float>(1000 * timer::pacedIterationSeconds);
  state.calibrationBlocks = 1 / state.secondsPerLoopBlock;
  state.speedFactor = speedFactor(state.calibrationBlocks);
  return state;
}

std::string numberText(float value) {
  std::string text = std::to_string(value);
  text.erase(text.find_last_not_of('0') + 1);
  if (text.back() == '.') text.pop_back();
  return text;
}

// The fastest code speed --check passes. A dot lasts 1.2 / WPM seconds: 12 ms at 100
// WPM, where the sidetone's rise and fall take 5 ms each, a transmitter's shaped keying
// and a keying relay a few ms, and a USB serial adapter moves its lines once a 1 ms frame;
// the fastest Morse read by ear is below 80 WPM. Above it a dot is little but edges.
constexpr float fastestWpm = 100;

// Why a code speed of the settings cannot key sensibly, naming the field; "" when both
// can. The keyer itself stores any speed, as the C command does, and stops on a zero.
std::string speedProblem(const RunState& calibration, const Settings& settings) {
  for (const auto& [name, wpm] :
       {std::pair{"FAST", settings.fastWpm}, {"SLOW", settings.slowWpm}}) {
    const std::string field =
        std::string(configFileName) + ": code speed " + name + " " + fileNumberForm(wpm) + " WPM";
    try {
      computeTimingSet(calibration, wpm);
    } catch (const RuntimeError& error) {
      return field + ": the keyer would stop with \"" + error.message + "\"" +
             (std::string(name) == "SLOW" ? " at the first \"<\"" : "");
    }
    if (wpm < 0)
      return field +
             " is negative: the port would key without waits, the speaker stop with "
             "\"Illegal function call\"";
    if (wpm > fastestWpm)
      return field + " is above " + fileNumberForm(fastestWpm) + " WPM: a dot of " +
             numberText(1200 / wpm) + " ms, too short to key a transmitter";
  }
  return "";
}

// Why the speaker's sidetone stops the keyer at its first dot or dash, naming the field;
// "" when the tone generator takes it, or when the settings key a port (which never
// sounds it).
std::string sidetoneProblem(const Settings& settings) {
  if (settings.speakerOutput == 0) return "";
  const std::string refused = toneFrequencyRefusal(settings.sidetoneFrequency);
  if (refused.empty()) return "";
  return std::string(configFileName) + ": sidetone " + fileNumberForm(settings.sidetoneFrequency) +
         " Hz: the keyer would stop with \"" + refused +
         "\" at the first dot (the speaker takes 37 to 32767 Hz, or 0)";
}

// The schedule, its next slot start on the wall clock, and the kernel's word on the clock.
// An unfit clock is told, not failed: it may yet be synchronised (a machine just booted),
// and the keyer skips slots until it is.
std::string scheduleReport(const SlotSchedule& schedule) {
  const int64_t now = makeWallClock([](const std::string&) {})->utcNanoseconds();
  const int64_t next = nextSlotStart(schedule, now);
  const ClockSync sync = kernelClockSync();
  char in[32];
  std::snprintf(in, sizeof in, " (in %.1f s)", static_cast<double>(next - now) / 1e9);
  std::string out = "schedule: " + scheduleText(schedule) + "\n";
  out += "next slot: " + utcDateTimeText(next) + in + "\n";
  out += "clock: " + syncText(sync);
  if (!schedule.requireSync)
    out += ": the keyer does not ask (require_sync = no)";
  else if (!sync.synchronised)
    out += ": every slot is skipped until it is (require_sync)";
  else if (!clockUnfit(schedule, sync).empty())
    out += ": above max_error_ms, every slot is skipped until it is within it";
  return out + "\n";
}

// The first characters of a message as the operator can read them on one line: control
// bytes and those above 126 written as escapes.
std::string messageOpening(const std::string& message) {
  constexpr size_t shown = 40;
  std::string out;
  for (size_t i = 0; i < message.size() && i < shown; ++i) {
    const auto byte = static_cast<unsigned char>(message[i]);
    if (byte == '\r') {
      out += "\\r";
    } else if (byte == '\n') {
      out += "\\n";
    } else if (byte < 32 || byte > 126) {
      char escape[8];
      std::snprintf(escape, sizeof escape, "\\x%02X", byte);
      out += escape;
    } else {
      out += static_cast<char>(byte);
    }
  }
  return "\"" + out + "\"" + (message.size() > shown ? "..." : "");
}

// The map's message file, read as the keyer reads it at start-up: its length and opening,
// or the run-time error the start would end with.
Probe probeMessageFile(const std::string& name) {
  try {
    auto files = makePosixFileSystem();
    const std::string message = readMessageText(*files, name);
    return {true, std::to_string(message.size()) + " characters: " + messageOpening(message)};
  } catch (const RuntimeError& error) {
    std::string why = error.cause;
    if (why.starts_with(name + ": ")) why.erase(0, name.size() + 2);
    return {false, error.message + (why.empty() ? "" : " (" + why + ")")};
  }
}

// What in force raises the PTT line: the port keying DOTWARD.CFG names (`port`), or the
// speaker's tones; "nothing ..." when neither would.
std::string pttDriver(const Settings& settings, const DeviceMap& map,
                      std::optional<uint16_t> port) {
  const PttWiring& ptt = map.ptt;
  std::string how = " (lead " + std::to_string(ptt.leadMs) + " ms, tail " +
                    std::to_string(ptt.tailMs) + " ms" + (ptt.holdCycle ? ", held a cycle" : "") +
                    ")";
  if (port) {
    if (map.ports.count(*port) == 0)
      return "nothing raises it: " + std::string(configFileName) + " keys port " + portName(*port) +
             ", which has no device";
    return "raised by the keying of port " + portName(*port) + how;
  }
  if (settings.sidetoneFrequency > highestAudible)
    return "nothing raises it: the sidetone of " + numberText(settings.sidetoneFrequency) +
           " Hz is above hearing, and only audible tones raise it";
  return "raised by the speaker's tones" + how;
}

}  // namespace

WiringCheck checkWiring(bool service) {
  WiringCheck check;
  std::string& out = check.report;
  const std::optional<Settings> settings = readSettings(check.problem);
  if (!settings) return check;

  const bool toPort = settings->speakerOutput == 0;
  const std::optional<uint16_t> configured = portNumber(settings->portAddress);
  if (toPort && !configured) {
    check.problem = std::string(configFileName) + ": port address " +
                    numberText(settings->portAddress) + " is out of range (Overflow)";
    return check;
  }
  out += std::string(configFileName) + ": output to ";
  out += toPort ? "port " + portName(*configured) + " (port address " +
                      numberText(settings->portAddress) + ")\n"
                : std::string("the speaker\n");

  for (const std::string& notice : waitlessSpeeds(pacedCalibration(), *settings))
    out += std::string(configFileName) + ": " + notice + "\n";
  std::string speeds = speedProblem(pacedCalibration(), *settings);
  if (speeds.empty()) speeds = sidetoneProblem(*settings);

  std::string mapProblem;
  std::optional<DeviceMap> map = loadDeviceMap(deviceMapName, mapProblem);
  if (!map) {
    check.problem = mapProblem;
    return check;
  }
  out += std::string(deviceMapName) +
         (std::filesystem::exists(deviceMapName) ? ": read\n" : ": none, the built-in wiring\n");

  // A keyer running here is no fault of the set-up; another one holding what this one
  // would key is: the run would refuse.
  const std::string runningHere = lockHolder(".");
  if (!runningHere.empty()) out += "working folder: in use by " + runningHere + "\n";
  const std::string held = configuredDeviceInUse(*map);
  const bool heldHere = !runningHere.empty() && held.ends_with(" in use by " + runningHere);
  if (!held.empty()) out += held + (heldHere ? "\n" : usedMark + std::string("\n"));

  std::string used = heldHere ? "" : held;  // "" while the configured output is usable
  // The keyer would refuse to start; each device's line below says what was found.
  // (one the settings use that is not there yet is waited for, and said so below).
  const std::vector<NeededDevice> unresolved = devicesTheSettingsUse(*map);
  if (std::string missing = findNamedDevices(
          *map, "/sys", [&](const PortWiring& wiring) { return amongNeeded(unresolved, wiring); });
      !missing.empty() && used.empty())
    used = std::string(deviceMapName) + ": " + missing;
  const std::vector<NeededDevice> needed = devicesTheSettingsUse(*map);
  // What the settings use comes first; the ports they do not key follow the speaker.
  std::string unused;
  std::string fixed;  // the problem check.fix mends
  for (const auto& [port, wiring] : map->ports) {
    const Probe probe = probePort(wiring, port, map->speaker);
    const bool isUsed = toPort && port == *configured;
    const bool waited = isUsed && !probe.usable && waitedFor(needed, &wiring, false);
    const std::string line = "port " + portName(port) + ": " + wiring.describe() + ": " +
                             probe.text + (waited ? waitNote : "");
    (isUsed ? out : unused) += line + (isUsed ? usedMark : "") + "\n";
    if (isUsed && !probe.usable && !waited) used = line;
    check.waits = check.waits || waited;
  }
  if (map->ptt.enabled) {
    const Probe probe = probePort(map->ptt.line, 0, map->speaker);
    const bool waited = !probe.usable && waitedFor(needed, &map->ptt.line, false);
    const std::string line =
        "PTT line: " + map->ptt.line.describe() + ": " + probe.text + (waited ? waitNote : "");
    out += line + "\n";
    if (!probe.usable && !waited && used.empty()) used = line;
    check.waits = check.waits || waited;
    const std::string driver = pttDriver(*settings, *map, toPort ? configured : std::nullopt);
    out += "PTT line: " + driver + "\n";
    if (driver.starts_with("nothing") && used.empty()) used = "PTT line: " + driver;
  }
  if (toPort && map->ports.count(*configured) == 0) {
    used = unwiredWarning(*configured);
    out += "port " + portName(*configured) + ": no device" + usedMark + "\n";
    char address[8];
    std::snprintf(address, sizeof address, "%X", *configured);
    check.fix = "wire it in " + std::string(deviceMapName) + ": [ports] " + address +
                " = serial:/dev/ttyUSB0 (or parport:, gpio:, log:FILE), or choose a wired port" +
                " with P and save it with S";
    fixed = used;
  }

  // Every run plays its silences on the speaker, so a named output must open whatever
  // the settings key.
  const Probe speaker = probeSpeaker(map->speaker);
  const bool speakerWaited = !speaker.usable && waitedFor(needed, nullptr, true);
  out += "speaker: " + speaker.text + (speakerWaited ? waitNote : "") + (toPort ? "" : usedMark) +
         "\n";
  if (used.empty() && !speaker.usable && !speakerWaited) used = "speaker: " + speaker.text;
  check.waits = check.waits || speakerWaited;
  const bool silentByChoice = map->speaker.kind == SpeakerKind::automatic &&
                              speaker.text.find(noSpeakerFound) != std::string::npos;
  if (used.empty() && !toPort && silentByChoice) {
    used = "speaker: " + speaker.text + ": nothing will sound, and " + configFileName +
           " keys the speaker";
    check.fix = "name one in " + std::string(deviceMapName) +
                " ([speaker] output = alsa:hw:0 or pcspkr), or key a port: set " + configFileName +
                "'s 2nd field to 0 and its 6th to the port (764 is 2FCH), and wire it in " +
                deviceMapName + " ([ports] 2FC = serial:/dev/ttyUSB0)";
    fixed = used;
  }
  out += unused;

  if (!map->keyingLog.empty()) {
    const Probe log = probeFile(map->keyingLog);
    out += "keying log " + map->keyingLog + ": " + log.text + "\n";
    if (used.empty() && !log.usable) used = "keying log " + map->keyingLog + ": " + log.text;
  }
  if (!map->messageFile.empty()) {
    const Probe message = probeMessageFile(map->messageFile);
    const std::string line = "message file " + map->messageFile + ": " + message.text;
    out += line + "\n";
    if (used.empty() && !message.usable) used = line;
  }
  if (map->schedule) out += scheduleReport(*map->schedule);
  // The listener is beside the keying: an input that does not open is told, and keyed on.
  if (map->monitor.enabled) {
    const std::string problem = captureProblem(map->monitor);
    out += "monitor: " + map->monitor.describe() + ": " +
           (problem.empty() ? "opens" : problem + " (the keyer keys on, heard as silence)") + "\n";
  }
  out += priorityCheck(askedPriority(map->timing, service)) + "\n";
  if (used.empty()) used = speeds;
  // The keyer would not start at all.
  if (std::string refused = refusedFileDevice(*map, {configFileName, deviceMapName});
      !refused.empty())
    used = refused;
  if (used != fixed) check.fix.clear();
  check.problem = used;
  return check;
}

NothingKeyed nothingKeyed(const DeviceMap& map, const std::string& speakerChoice) {
  NothingKeyed nothing;
  std::string ignored;
  const std::optional<Settings> settings = readSettings(ignored);
  if (!settings) return nothing;
  if (settings->speakerOutput != 0) {
    if (speakerChoice == noSpeakerFound)
      nothing.silentSpeaker = "warning: speaker: " + speakerChoice + ": nothing will sound, and " +
                              configFileName + " keys the speaker";
    return nothing;
  }
  const std::optional<uint16_t> port = portNumber(settings->portAddress);
  if (port && map.ports.count(*port) == 0) nothing.unwiredPort = port;
  return nothing;
}

}  // namespace dotward::cli
