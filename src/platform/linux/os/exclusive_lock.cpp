// System calls: open, flock, stat, getpid, getcwd; reads /proc/locks and /proc/PID/comm.
#include "platform/linux/os/exclusive_lock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <sstream>

namespace dotward::linux_machine {

namespace {

// The process id holding a flock on device `dev`, inode `ino` in /proc/locks: 0 when one is
// there without a running holder, -1 when there is none. Record locks (POSIX, OFD) are
// another program's business: they never conflict with a flock.
long holderPid(dev_t dev, ino_t ino) {
  std::ifstream table("/proc/locks");
  char wanted[64];
  std::snprintf(wanted, sizeof wanted, "%02x:%02x:%llu", major(dev), minor(dev),
                static_cast<unsigned long long>(ino));
  long found = -1;
  for (std::string line; std::getline(table, line);) {
    // "1: FLOCK  ADVISORY  WRITE 15440 08:01:1234 0 EOF"; waiters ("1: -> FLOCK ...") hold nothing.
    std::istringstream fields(line);
    std::string id, kind, mode, access, where;
    long pid = 0;
    if (!(fields >> id >> kind) || kind != "FLOCK") continue;
    if (!(fields >> mode >> access >> pid >> where) || where != wanted) continue;
    if (pid > 0) return pid;
    found = 0;
  }
  return found;
}

std::string describeHolder(long pid) {
  if (pid < 0) return "";
  std::string name;
  if (pid > 0) {
    std::ifstream comm("/proc/" + std::to_string(pid) + "/comm");
    std::getline(comm, name);
  }
  if (name.empty()) return "another process";
  return name + " " + std::to_string(pid);
}

}  // namespace

int lockExclusively(int fd) {
  while (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
    if (errno == EINTR) continue;
    if (errno != EWOULDBLOCK) return 0;
    struct stat file {};
    if (::fstat(fd, &file) == 0 && holderPid(file.st_dev, file.st_ino) == ::getpid()) return 0;
    return EWOULDBLOCK;
  }
  return 0;
}

std::string lockHolder(const std::string& path) {
  struct stat file {};
  if (::stat(path.c_str(), &file) != 0) return "";
  return describeHolder(holderPid(file.st_dev, file.st_ino));
}

FolderLock lockWorkingFolder() {
  FolderLock lock;
  char here[4096];
  const std::string name = ::getcwd(here, sizeof here) != nullptr ? here : ".";
  const int fd = ::open(".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) {
    lock.problem = name + ": not locked (" + std::strerror(errno) + ")";
    return lock;
  }
  if (lockExclusively(fd) != 0) {
    ::close(fd);
    const std::string holder = lockHolder(".");
    lock.inUse = true;
    lock.problem = name + " is in use by " + (holder.empty() ? "another process" : holder);
    return lock;
  }
  lock.fd = fd;
  return lock;
}

}  // namespace dotward::linux_machine
