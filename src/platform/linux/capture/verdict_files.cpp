// The window table and the metrics file of [monitor]. Both are files written while keying:
// opened through no symbolic link (openFileDevice, openWithoutLinks), never a FIFO or a
// device. The table takes whole rows (appendWholeLine); the metrics are written to a file
// beside, made durable and renamed over the old one, so that a collector never reads half.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <string>

#include "platform/linux/capture/capture.h"
#include "platform/linux/os/file_device.h"
#include "platform/linux/os/os_fault.h"
#include "platform/linux/os/write_all.h"

namespace dotward::linux_machine {

namespace {

struct LinuxVerdictFiles : VerdictFiles {
  std::string logPath, metricsPath;
  int logFd = -1;

  LinuxVerdictFiles(std::string log, std::string metrics)
      : logPath(std::move(log)), metricsPath(std::move(metrics)) {}
  ~LinuxVerdictFiles() override {
    if (logFd >= 0) ::close(logFd);
  }

  Fault appendRow(std::string_view header, std::string_view row) override {
    if (logPath.empty()) return {};
    if (logFd < 0) {
      std::string problem;
      logFd = openFileDevice(logPath, O_WRONLY | O_CREAT | O_APPEND, &problem);
      if (logFd < 0) {
        Fault fault = fileFault(logPath, errno);
        if (!problem.empty()) fault.osText = problem;
        return fault;
      }
      struct stat st {};
      if (::fstat(logFd, &st) == 0 && st.st_size == 0)
        if (int error = appendWholeLine(logFd, header)) return fileFault(logPath, error);
    }
    if (int error = appendWholeLine(logFd, row)) return fileFault(logPath, error);
    return {};
  }

  Fault replaceMetrics(std::string_view text) override {
    if (metricsPath.empty()) return {};
    const size_t slash = metricsPath.rfind('/');
    const std::string folder = slash == std::string::npos ? "." : metricsPath.substr(0, slash + 1);
    const std::string name =
        slash == std::string::npos ? metricsPath : metricsPath.substr(slash + 1);
    // The folder through no link, and the new file and the rename inside it.
    const int dir = openWithoutLinks(folder, O_PATH | O_DIRECTORY | O_CLOEXEC, 0);
    if (dir < 0) return fileFault(metricsPath, errno);
    const std::string beside = "." + name + ".new";
    int fd =
        ::openat(dir, beside.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0644);
    int error = fd < 0 ? errno : 0;
    if (fd >= 0) {
      struct stat st {};
      if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) error = ENXIO;
      if (error == 0) error = writeAll(fd, text);
      if (error == 0 && ::fsync(fd) != 0) error = errno;
      ::close(fd);
      if (error == 0 && ::renameat(dir, beside.c_str(), dir, name.c_str()) != 0) error = errno;
      if (error != 0) ::unlinkat(dir, beside.c_str(), 0);
    }
    ::close(dir);
    return error == 0 ? Fault{} : fileFault(metricsPath, error);
  }
};

}  // namespace

std::unique_ptr<VerdictFiles> makeVerdictFiles(const std::string& log, const std::string& metrics) {
  return std::make_unique<LinuxVerdictFiles>(log, metrics);
}

}  // namespace dotward::linux_machine
