/*
 * Works out, from the configuration file and the device map, which devices a run would key or play
 * on, and whether one of them is already locked. Both lookups read the settings afresh and come
 * back empty when that raises a RuntimeError. The port's wiring counts only when speakerOutput is
 * 0 and the address converts to a port number. amongNeeded then searches a list of the kind
 * devicesTheSettingsUse builds.
 */
#include "cli/devices_in_use.h"

#include "core/error.h"
#include "keying/devices.h"
#include "platform/linux/os/exclusive_lock.h"
#include "platform/linux/os/files.h"
#include "platform/linux/ports/port_router.h"
#include "platform/linux/sound/tone_device.h"
#include "settings/config_file.h"

namespace dotward::cli {

using namespace linux_machine;

std::string configuredDeviceInUse(const DeviceMap& map) {
  // Checked in order: port device, keying log, WAV output, speaker recording. A slot left empty is
  // skipped, and the first held path gives the answer.
  std::string paths[4];
  Settings settings;
  try {
    auto files = makePosixFileSystem();
    readConfiguration(*files, settings);
  } catch (const RuntimeError&) {
    return "";
  }
  const std::optional<uint16_t> port = portNumber(settings.portAddress);
  if (settings.speakerOutput == 0 && port) {
    const auto wired = map.ports.find(*port);
    // Raw and GPIO wirings leave their slot empty, so no lock is looked up for them.
    if (wired != map.ports.end() && wired->second.kind != PortKind::raw &&
        wired->second.kind != PortKind::gpio)
      paths[0] = wired->second.device;
    paths[1] = map.keyingLog;
  }
  if (map.speaker.kind == SpeakerKind::wav) paths[2] = map.speaker.device;
  paths[3] = map.speaker.record;
  for (const std::string& path : paths) {
    if (path.empty()) continue;
    const std::string holder = lockHolder(path);
    if (!holder.empty()) return path + " is in use by " + holder;
  }
  return "";
}

std::vector<NeededDevice> devicesTheSettingsUse(const DeviceMap& map) {
  std::vector<NeededDevice> needed;
  Settings settings;
  try {
    auto files = makePosixFileSystem();
    readConfiguration(*files, settings);
  } catch (const RuntimeError&) {
    return needed;
  }
  const std::optional<uint16_t> port = portNumber(settings.portAddress);
  // Filled in field by field: a braced record of strings here trips GCC's
  // maybe-uninitialized warning in the release build.
  auto add = [&](std::string what, const PortWiring* wiring, bool speaker) {
    NeededDevice& device = needed.emplace_back();
    device.what = std::move(what);
    if (wiring != nullptr) device.port = *wiring;
    device.speaker = speaker;
    device.sound = map.speaker;
  };
  if (settings.speakerOutput == 0 && port) {
    if (const auto wired = map.ports.find(*port); wired != map.ports.end())
      add(wired->second.describe() + " (port " + portName(*port) + ")", &wired->second, false);
  }
  // Port keying raises the line, and so do the speaker's audible tones.
  if (map.ptt.enabled) add("the PTT line " + map.ptt.line.describe(), &map.ptt.line, false);
  // The other speaker kinds, wav among them, add no entry.
  if (map.speaker.kind == SpeakerKind::alsa || map.speaker.kind == SpeakerKind::pcspkr)
    add("speaker " + describeSpeaker(map.speaker), nullptr, true);
  return needed;
}

bool amongNeeded(const std::vector<NeededDevice>& needed, const PortWiring& wiring) {
  // A speaker entry is added without a wiring, so its port holds only default values and must not
  // be compared.
  for (const NeededDevice& device : needed)
    if (!device.speaker && device.port.identity() == wiring.identity()) return true;
  return false;
}

}  // namespace dotward::cli
