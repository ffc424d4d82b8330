// System calls: lstat, fstat, openat2, openat, fcntl, write, ftruncate, readlink.
#include "platform/linux/os/file_device.h"

#include <fcntl.h>
#include <linux/openat2.h>
#include <sys/syscall.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <atomic>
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

namespace {

std::string linkTarget(const std::string& link) {
  char target[PATH_MAX];
  const ssize_t n = ::readlink(link.c_str(), target, sizeof target - 1);
  return n > 0 ? " (" + std::string(target, static_cast<size_t>(n)) + ")" : "";
}

// The first folder of `path` that is a symbolic link ("logs" of "logs/keys.log",
// "/var/run" of "/var/run/keys.log"); "" when none is, or one cannot be looked at.
std::string linkedFolder(const std::string& path) {
  for (size_t slash = path.find('/', 1); slash != std::string::npos;
       slash = path.find('/', slash + 1)) {
    const std::string folder = path.substr(0, slash);
    struct stat st {};
    if (folder.empty() || folder.back() == '/') continue;  // "//" in the path
    if (::lstat(folder.c_str(), &st) != 0) return "";
    if (S_ISLNK(st.st_mode)) return folder;
  }
  return "";
}

}  // namespace

std::string linkOnPath(const std::string& path) {
  if (const std::string folder = linkedFolder(path); !folder.empty())
    return "the folder " + folder +
           " is a symbolic link, which is not followed: name the folder itself" +
           linkTarget(folder);
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) return "";
  return unfitFileKind(st) + linkTarget(path);
}

std::string fileDeviceProblem(const std::string& path) {
  if (std::string link = linkOnPath(path); !link.empty()) return link;
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0) return "";
  return unfitFileKind(st);
}

int openWithoutLinksByWalk(const std::string& path, int flags, mode_t mode) {
  int folder = AT_FDCWD;
  auto leave = [&folder](int error) {
    if (folder != AT_FDCWD) ::close(folder);
    errno = error;
    return -1;
  };
  size_t start = 0;
  if (path.starts_with('/')) {
    folder = ::open("/", O_PATH | O_DIRECTORY | O_CLOEXEC);
    if (folder < 0) return -1;
    start = 1;
  }
  for (size_t slash; (slash = path.find('/', start)) != std::string::npos; start = slash + 1) {
    const std::string name = path.substr(start, slash - start);
    if (name.empty()) continue;
    // O_PATH with O_NOFOLLOW opens a link itself, which fstat then shows.
    const int next = ::openat(folder, name.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC);
    if (next < 0) return leave(errno);
    struct stat st {};
    const int error = ::fstat(next, &st) != 0 ? errno
                      : S_ISLNK(st.st_mode)   ? ELOOP
                      : !S_ISDIR(st.st_mode)  ? ENOTDIR
                                              : 0;
    if (folder != AT_FDCWD) ::close(folder);
    folder = next;
    if (error != 0) return leave(error);
  }
  const std::string last = start < path.size() ? path.substr(start) : ".";
  const int fd = ::openat(folder, last.c_str(), flags | O_NOFOLLOW, mode);
  if (fd < 0) return leave(errno);
  if (folder != AT_FDCWD) ::close(folder);
  return fd;
}

int openWithoutLinks(const std::string& path, int flags, mode_t mode) {
  static std::atomic<bool> kernelResolves{true};
  if (kernelResolves) {
    open_how how{};
    how.flags = static_cast<uint64_t>(flags);
    how.mode =
        (flags & O_CREAT) != 0 || (flags & O_TMPFILE) == O_TMPFILE ? mode : 0;  // else EINVAL
    how.resolve = RESOLVE_NO_SYMLINKS;
    const long fd = ::syscall(SYS_openat2, AT_FDCWD, path.c_str(), &how, sizeof how);
    if (fd >= 0 || (errno != ENOSYS && errno != EPERM)) return static_cast<int>(fd);
    // ENOSYS: a kernel before 5.6. EPERM may be a system call filter that does not know
    // the call (SystemCallErrorNumber=EPERM), or the file's own refusal, which the walk
    // then meets again.
    if (errno == ENOSYS) kernelResolves = false;
  }
  return openWithoutLinksByWalk(path, flags, mode);
}

int openFileDevice(const std::string& path, int flags, std::string* problem) {
  const int fd = openWithoutLinks(path, flags | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC, 0644);
  if (fd < 0) {
    const int error = errno;
    if (problem != nullptr) {
      // A FIFO without a reader (ENXIO) or a link on the path (ELOOP) is said as the start-up
      // check says it.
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
