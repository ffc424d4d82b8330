#include "cli/wiring_check.h"

#include <filesystem>
#include <optional>

#include "cli/devices_in_use.h"
#include "core/error.h"
#include "keying/devices.h"
#include "keying/timing.h"
#include "platform/linux/os/exclusive_lock.h"
#include "platform/linux/os/files.h"
#include "platform/linux/ports/port_router.h"
#include "platform/linux/sound/tone_device.h"
#include "platform/linux/wiring/device_map.h"
#include "platform/linux/wiring_probe.h"
#include "platform/timer.h"
#include "settings/config_file.h"

namespace dotward::cli {

namespace {

using namespace linux_machine;

constexpr const char* usedMark = "  <- DOTWARD.CFG";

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

}  // namespace

WiringCheck checkWiring() {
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

  std::string mapProblem;
  const std::optional<DeviceMap> map = loadDeviceMap(deviceMapName, mapProblem);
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
  for (const auto& [port, wiring] : map->ports) {
    const Probe probe = probePort(wiring, port);
    const std::string line =
        "port " + portName(port) + ": " + wiring.describe() + ": " + probe.text;
    const bool isUsed = toPort && port == *configured;
    out += line + (isUsed ? usedMark : "") + "\n";
    if (isUsed && !probe.usable) used = line;
  }
  if (toPort && map->ports.count(*configured) == 0) {
    used = unwiredWarning(*configured);
    out += "port " + portName(*configured) + ": no device" + usedMark + "\n";
  }

  // Every run plays its silences on the speaker, so a named output must open whatever
  // the settings key.
  const Probe speaker = probeSpeaker(map->speaker);
  out += "speaker: " + speaker.text + (toPort ? "" : usedMark) + "\n";
  if (used.empty() && !speaker.usable) used = "speaker: " + speaker.text;
  const bool silentByChoice = map->speaker.kind == SpeakerKind::automatic &&
                              speaker.text.find(noSpeakerFound) != std::string::npos;
  if (used.empty() && !toPort && silentByChoice)
    used = "speaker: " + speaker.text + ": nothing will sound";

  if (!map->keyingLog.empty()) {
    const Probe log = probeFile(map->keyingLog);
    out += "keying log " + map->keyingLog + ": " + log.text + "\n";
    if (used.empty() && !log.usable) used = "keying log " + map->keyingLog + ": " + log.text;
  }
  check.problem = used;
  return check;
}

}  // namespace dotward::cli
