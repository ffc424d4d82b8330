// System calls: stat, lstat, readlink.
#include "platform/linux/run/kept_files.h"

#include <sys/stat.h>

#include <cerrno>
#include <filesystem>
#include <utility>

#include "platform/linux/os/file_device.h"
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

// An access fault on `name`, with why on the operator's log.
Fault keptFault(const std::string& name, std::string why) {
  Fault fault = osFault(FaultKind::accessConflict, name, EBUSY);
  fault.osText = std::move(why);
  return fault;
}

// Why `name` is one of `kept`, said as `what` ("" when it is none of them).
std::string keptAs(const std::string& name, const std::vector<std::string>& kept,
                   const std::string& what) {
  for (const std::string& file : kept)
    if (sameFile(name, file)) return what + (name == file ? "" : " (as " + file + ")");
  return "";
}

struct KeepingFiles : FileSystem {
  std::unique_ptr<FileSystem> files;
  std::vector<std::string> keying, own;
  KeepingFiles(std::unique_ptr<FileSystem> f, std::vector<std::string> k,
               std::vector<std::string> o)
      : files(std::move(f)), keying(std::move(k)), own(std::move(o)) {}

  std::unique_ptr<InputFile> openRead(const std::string& name, Fault& fault) override {
    return files->openRead(name, fault);
  }
  std::unique_ptr<OutputFile> openWrite(const std::string& name, Fault& fault) override {
    if (refused(name, keptAs(name, keying, writtenWhileKeying), fault)) return nullptr;
    return files->openWrite(name, fault);
  }
  // A link put in the operator's way would send the message over the file it leads to.
  std::unique_ptr<OutputFile> openWriteNamed(const std::string& name, Fault& fault) override {
    std::string why = linkOnPath(name);
    if (why.empty()) why = keptAs(name, own, "the keyer's own file, which W never writes");
    if (why.empty()) why = keptAs(name, keying, writtenWhileKeying);
    if (refused(name, why, fault)) return nullptr;
    return files->openWriteNamed(name, fault);
  }

 private:
  static constexpr const char* writtenWhileKeying = "the keyer writes to it while keying";
  // True, with the access fault in `fault`, when there is a `why`.
  static bool refused(const std::string& name, const std::string& why, Fault& fault) {
    if (why.empty()) return false;
    fault = keptFault(name, why);
    return true;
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
                                               std::vector<std::string> keyingFiles,
                                               std::vector<std::string> ownFiles) {
  return std::make_unique<KeepingFiles>(std::move(files), std::move(keyingFiles),
                                        std::move(ownFiles));
}

}  // namespace dotward::linux_machine
