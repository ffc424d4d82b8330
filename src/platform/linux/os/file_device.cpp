// System calls: lstat, fstat, open, fcntl, write, ftruncate, readlink.
#include "platform/linux/os/file_device.h"

#include <fcntl.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstring>

namespace dotward::linux_machine {

WriteCall fileDeviceWrite = ::write;

namespace {

// The null device, /dev/null: character device 1:3 on Linux.
bool isNullDevice(const struct stat& st) {
  return S_ISCHR(st.st_mode) && major(st.st_rdev) == 1 && minor(st.st_rdev) == 3;
}

bool fit(const struct stat& st) { return S_ISREG(st.st_mode) || isNullDevice(st); }

// The errno that open(2) would give for what `st` is, where the kernel opened it.
int unfitError(const struct stat& st) { return S_ISDIR(st.st_mode) ? EISDIR : ENXIO; }

}  // namespace

std::string unfitFileKind(const struct stat& st) {
  if (fit(st)) return "";
  const std::string blocks = ", not a regular file: writing to it can block the keyer";
  switch (st.st_mode & S_IFMT) {
    case S_IFDIR:
      return std::strerror(EISDIR);
    case S_IFIFO:
      return "a FIFO" + blocks;
    case S_IFSOCK:
      return "a socket" + blocks;
    case S_IFCHR:
      return "a character device, not a regular file (of the devices only /dev/null is taken)";
    case S_IFBLK:
      return "a block device, not a regular file";
    case S_IFLNK:
      return "a symbolic link, which is not followed: name the file itself";
  }
  return "not a regular file";
}

std::string fileDeviceProblem(const std::string& path) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0) return "";
  std::string problem = unfitFileKind(st);
  if (S_ISLNK(st.st_mode)) {
    char target[PATH_MAX];
    const ssize_t n = ::readlink(path.c_str(), target, sizeof target - 1);
    if (n > 0) problem += " (" + std::string(target, static_cast<size_t>(n)) + ")";
  }
  return problem;
}

int openFileDevice(const std::string& path, int flags, std::string* problem) {
  const int fd = ::open(path.c_str(), flags | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC, 0644);
  if (fd < 0) {
    const int error = errno;
    if (problem != nullptr) {
      // A FIFO without a reader (ENXIO) or a link (ELOOP) is said as the start-up check says it.
      *problem = fileDeviceProblem(path);
      if (problem->empty()) *problem = std::strerror(error);
    }
    errno = error;
    return -1;
  }
  struct stat st {};
  if (::fstat(fd, &st) == 0 && !fit(st)) {
    if (problem != nullptr) *problem = unfitFileKind(st);
    ::close(fd);
    errno = unfitError(st);
    return -1;
  }
  return fd;
}

int appendWholeLine(int fd, std::string_view line) {
  std::size_t done = 0;
  int error = 0;
  while (done < line.size()) {
    const ssize_t n = fileDeviceWrite(fd, line.data() + done, line.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      error = n < 0 ? errno : EIO;
      break;
    }
    done += static_cast<std::size_t>(n);
  }
  if (error == 0) return 0;
  // Appended, so the part taken is the file's end.
  struct stat st {};
  if (done > 0 && ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) &&
      st.st_size >= static_cast<off_t>(done))
    while (::ftruncate(fd, st.st_size - static_cast<off_t>(done)) != 0 && errno == EINTR) {
    }
  return error;
}

bool takeFileDevice(int fd) {
  struct stat st {};
  if (fd < 0 || ::fstat(fd, &st) != 0 || !fit(st)) return false;
  const int flags = ::fcntl(fd, F_GETFL);
  return flags >= 0 && ::fcntl(fd, F_SETFL, flags | O_NONBLOCK) == 0;
}

}  // namespace dotward::linux_machine
