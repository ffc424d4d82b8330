/*
 * Gathers the path of each file a device map would have keying write to, paired with the words
 * that name its use, then returns the first problem fileDeviceProblem reports, or an empty string
 * when there is none.
 */
#include "platform/linux/file_devices.h"

#include <utility>
#include <vector>

#include "platform/linux/os/file_device.h"
#include "platform/linux/ports/port_router.h"
#include "platform/linux/sound/tone_device.h"

namespace dotward::linux_machine {

std::string refusedFileDevice(const DeviceMap& map) {
  std::vector<std::pair<std::string, std::string>> files;  // subject, path
  for (const auto& [port, wiring] : map.ports)
    if (wiring.kind == PortKind::log)
      files.push_back({"port " + portName(port) + ": " + wiring.describe(), wiring.device});
  // A PTT line that is wired to a log but not enabled is passed over, so its path cannot refuse
  // the map.
  if (map.ptt.enabled && map.ptt.line.kind == PortKind::log)
    files.push_back({"PTT line: " + map.ptt.line.describe(), map.ptt.line.device});
  if (!map.keyingLog.empty()) files.push_back({"keying log " + map.keyingLog, map.keyingLog});
  if (map.speaker.kind == SpeakerKind::wav)
    files.push_back({"speaker: " + describeSpeaker(map.speaker), map.speaker.device});
  if (!map.speaker.record.empty())
    files.push_back({"speaker: recording " + map.speaker.record, map.speaker.record});
  for (const auto& [subject, path] : files)
    if (std::string problem = fileDeviceProblem(path); !problem.empty())
      return subject + ": " + problem;
  return "";
}

}  // namespace dotward::linux_machine
