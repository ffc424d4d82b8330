// System calls: stat.
#include "platform/linux/run/kept_files.h"

#include <sys/stat.h>

#include <cerrno>
#include <filesystem>
#include <utility>

#include "platform/linux/os/os_fault.h"

namespace dotward::linux_machine {

namespace {

// True when `a` and `b` name one file: the same name once made absolute, or one inode.
bool sameFile(const std::string& a, const std::string& b) {
  namespace fs = std::filesystem;
  std::error_code ignored;
  if (fs::absolute(a, ignored).lexically_normal() == fs::absolute(b, ignored).lexically_normal())
    return true;
  struct stat sa {
  }, sb{};
  return ::stat(a.c_str(), &sa) == 0 && ::stat(b.c_str(), &sb) == 0 && sa.st_dev == sb.st_dev &&
         sa.st_ino == sb.st_ino;
}

struct KeepingFiles : FileSystem {
  std::unique_ptr<FileSystem> files;
  std::vector<std::string> kept;
  KeepingFiles(std::unique_ptr<FileSystem> f, std::vector<std::string> k)
      : files(std::move(f)), kept(std::move(k)) {}

  std::unique_ptr<InputFile> openRead(const std::string& name, Fault& fault) override {
    return files->openRead(name, fault);
  }
  std::unique_ptr<OutputFile> openWrite(const std::string& name, Fault& fault) override {
    for (const std::string& file : kept)
      if (sameFile(name, file)) {
        fault = osFault(FaultKind::accessConflict, name, EBUSY);
        fault.osText =
            "the keyer writes to it while keying" + (name == file ? "" : " (as " + file + ")");
        return nullptr;
      }
    return files->openWrite(name, fault);
  }
};

}  // namespace

std::vector<std::string> keyingFiles(const DeviceMap& map) {
  std::vector<std::string> paths;
  for (const auto& [port, wiring] : map.ports)
    if (wiring.kind == PortKind::log) paths.push_back(wiring.device);
  if (map.ptt.enabled && map.ptt.line.kind == PortKind::log) paths.push_back(map.ptt.line.device);
  if (!map.keyingLog.empty()) paths.push_back(map.keyingLog);
  if (map.speaker.kind == SpeakerKind::wav) paths.push_back(map.speaker.device);
  if (!map.speaker.record.empty()) paths.push_back(map.speaker.record);
  if (map.monitor.enabled && !map.monitor.log.empty()) paths.push_back(map.monitor.log);
  if (map.monitor.enabled && !map.monitor.metrics.empty()) paths.push_back(map.monitor.metrics);
  return paths;
}

std::unique_ptr<FileSystem> keepingKeyingFiles(std::unique_ptr<FileSystem> files,
                                               std::vector<std::string> keyingFiles) {
  return std::make_unique<KeepingFiles>(std::move(files), std::move(keyingFiles));
}

}  // namespace dotward::linux_machine
