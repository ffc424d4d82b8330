/*
 * Gathers the paths that keying would write to under the device map, each with the words the
 * operator knows it by, and returns the first refusal as "subject: reason", or "" when none is
 * refused. The paths go through two passes: first against the kept files, then through
 * fileDeviceProblem. A clash with a kept file is therefore told before any other fault, even one
 * on an earlier path.
 */
#include "platform/linux/run/file_devices.h"

#include <sys/stat.h>

#include <filesystem>
#include <utility>
#include <vector>

#include "platform/linux/os/file_device.h"
#include "platform/linux/ports/port_router.h"
#include "platform/linux/sound/tone_device.h"

namespace dotward::linux_machine {

namespace {

// "" or why keying must not write into `path`: it is one of `kept`, by its name or as
// the same file (a hard link, a link, a name from another folder).
std::string keptFileProblem(const std::string& path, const std::vector<std::string>& kept) {
  namespace fs = std::filesystem;
  std::error_code ignored;
  // Works on the text alone, so "x/../DOTWARD.CFG" matches "DOTWARD.CFG" even when there is no
  // folder x. Relative names count from the current folder.
  const fs::path name = fs::absolute(path, ignored).lexically_normal();
  struct stat file {};
  // A file not created yet has no inode to compare, so it can only match by name.
  const bool exists = ::stat(path.c_str(), &file) == 0;
  for (const std::string& k : kept) {
    struct stat other {};
    if (name == fs::absolute(k, ignored).lexically_normal())
      return k + " itself: keying would write into it";
    // An inode number is unique only within one filesystem, hence the device number too.
    if (exists && ::stat(k.c_str(), &other) == 0 && file.st_dev == other.st_dev &&
        file.st_ino == other.st_ino)
      return "the same file as " + k + ": keying would write into it";
  }
  return "";
}

}  // namespace

std::string refusedFileDevice(const DeviceMap& map, const std::vector<std::string>& keptFiles) {
  std::vector<std::pair<std::string, std::string>> files;  // subject, path
  for (const auto& [port, wiring] : map.ports)
    if (wiring.kind == PortKind::log)
      files.push_back({"port " + portName(port) + ": " + wiring.describe(), wiring.device});
  // A PTT line that is switched off is not looked at, and neither are the monitor's files below
  // when it is off.
  if (map.ptt.enabled && map.ptt.line.kind == PortKind::log)
    files.push_back({"PTT line: " + map.ptt.line.describe(), map.ptt.line.device});
  if (!map.keyingLog.empty()) files.push_back({"keying log " + map.keyingLog, map.keyingLog});
  if (map.speaker.kind == SpeakerKind::wav)
    files.push_back({"speaker: " + describeSpeaker(map.speaker), map.speaker.device});
  if (!map.speaker.record.empty())
    files.push_back({"speaker: recording " + map.speaker.record, map.speaker.record});
  if (map.monitor.enabled && !map.monitor.log.empty())
    files.push_back({"monitor: log " + map.monitor.log, map.monitor.log});
  if (map.monitor.enabled && !map.monitor.metrics.empty())
    files.push_back({"monitor: metrics " + map.monitor.metrics, map.monitor.metrics});
  std::vector<std::string> keptNames = keptFiles;
  if (!map.messageFile.empty()) keptNames.push_back(map.messageFile);  // read at every start
  for (const auto& [subject, path] : files)
    if (std::string kept = keptFileProblem(path, keptNames); !kept.empty())
      return subject + ": " + kept;
  // Reached only when no path is a kept file.
  for (const auto& [subject, path] : files)
    if (std::string problem = fileDeviceProblem(path); !problem.empty())
      return subject + ": " + problem;
  return "";
}

}  // namespace dotward::linux_machine
