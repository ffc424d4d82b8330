// Files by name with open(2), read(2), write(2), fsync(2) and rename(2).
//
// A file is written beside its target under a temporary name (same directory, O_EXCL,
// the target's mode and owner) and renamed over it on commit, after the bytes are on the
// disk; a file dropped uncommitted removes the temporary, so a save that fails part way
// leaves the previous file whole. Two cases are written in place instead, with the bytes
// held back until commit: a target that is not a regular file (a device or a FIFO, which
// a rename would replace) and a writable file in a directory where no temporary file
// may be created. A symbolic link at the target is followed (the file it leads to is
// replaced), except for a name the operator gives (openWriteNamed), where it is refused.
//
// Opening fails early wherever the target itself could not be written: a read-only file
// (EACCES), a directory (EISDIR), a missing directory of the path (ENOENT, which the
// fault tells from a missing file). Errors are errno values inside this file and faults
// at its interface.
//
// Nothing here waits on a file: only a regular file is read, and a FIFO, a socket or a
// block device is never opened for writing (a FIFO's open or write waits for its other
// end). They are the access error of a file that cannot be used, with what they are said.
// A character device is written in place, non-blocking, if it is a null device or a
// printer; any other (a serial port, whose open raises its lines; a sound, GPIO or HID
// device, which the bytes could key) is refused before it is opened.
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <string>

#include "platform/linux/os/device_class.h"
#include "platform/linux/os/files.h"
#include "platform/linux/os/os_fault.h"
#include "platform/linux/os/write_all.h"

namespace dotward::linux_machine {

namespace {

std::string directoryOf(const std::string& path) {
  auto slash = path.find_last_of('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

std::string baseOf(const std::string& path) {
  auto slash = path.find_last_of('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

bool folderMissing(const std::string& name) {
  struct stat st;
  return ::stat(directoryOf(name).c_str(), &st) != 0 || !S_ISDIR(st.st_mode);
}

bool badName(const std::string& name) { return name.find('\0') != std::string::npos; }

// What stands at a name that is not a file to read: nullptr for a regular file or a
// directory (which open tells as EISDIR).
const char* notAFile(mode_t mode) {
  switch (mode & S_IFMT) {
    case S_IFIFO:
      return "a FIFO, not a regular file";
    case S_IFSOCK:
      return "a socket, not a regular file";
    case S_IFCHR:
      return "a character device, not a regular file";
    case S_IFBLK:
      return "a block device, not a regular file";
  }
  return nullptr;
}

// The same for writing, where a null device (/dev/null, /dev/full) or a printer is taken.
const char* notWritable(const struct stat& st) {
  if (!S_ISCHR(st.st_mode)) return notAFile(st.st_mode);
  const std::string kind = charDeviceClass(st.st_rdev);
  if (kind == "mem" || kind == "printer" || (kind.empty() && major(st.st_rdev) == 1))
    return nullptr;
  return "a character device that is not a null device or a printer, not a regular file";
}

// The fault of a name that is not a file that can be used.
Fault notAFileFault(const std::string& name, const char* what) {
  Fault fault{FaultKind::accessConflict, name, 0, what};
  return fault;
}

// fsync where the file kind supports it (a FIFO or terminal does not: EINVAL).
int syncFile(int fd) {
  if (::fsync(fd) == 0 || errno == EINVAL || errno == EROFS) return 0;
  return errno;
}

int syncDirectory(const std::string& directory) {
  int fd = ::open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return 0;  // renamed already; a directory we cannot open cannot be synced
  int error = syncFile(fd);
  ::close(fd);
  return error;
}

struct PosixInput : InputFile {
  int fd;
  std::string name;
  PosixInput(int f, std::string n) : fd(f), name(std::move(n)) {}
  ~PosixInput() override { ::close(fd); }
  long read(char* buffer, long n, Fault& fault) override {
    for (;;) {
      ssize_t r = ::read(fd, buffer, static_cast<size_t>(n));
      if (r >= 0) return r;
      if (errno != EINTR) {
        fault = fileFault(name, errno);
        return -1;
      }
    }
  }
};

// The errno-valued output of this file, as a fault-valued OutputFile.
struct FaultingOutput : OutputFile {
  std::string name;
  explicit FaultingOutput(std::string n) : name(std::move(n)) {}
  virtual int writeBytes(std::string_view bytes) = 0;
  virtual int commitBytes() = 0;
  Fault write(std::string_view bytes) override { return faultOf(writeBytes(bytes)); }
  Fault commit() override { return faultOf(commitBytes()); }
  Fault faultOf(int error) const { return error == 0 ? Fault{} : fileFault(name, error); }
};

// Written to a temporary file and renamed over the target on commit.
struct ReplacingOutput : FaultingOutput {
  int fd;
  std::string temporary;
  std::string target;
  int failed = 0;  // the first write error; commit reports it
  bool committed = false;

  ReplacingOutput(std::string name, int f, std::string temp, std::string tgt)
      : FaultingOutput(std::move(name)),
        fd(f),
        temporary(std::move(temp)),
        target(std::move(tgt)) {}
  ~ReplacingOutput() override {
    if (fd >= 0) ::close(fd);
    if (!committed) ::unlink(temporary.c_str());
  }
  int writeBytes(std::string_view bytes) override {
    if (failed == 0 && fd >= 0) failed = writeAll(fd, bytes);
    return fd < 0 ? EBADF : failed;
  }
  int commitBytes() override {
    if (failed) return failed;
    if (fd < 0) return committed ? 0 : EBADF;
    if ((failed = syncFile(fd))) return failed;
    int closed = ::close(fd);
    fd = -1;
    if (closed != 0 && errno != EINTR) return failed = errno;
    if (::rename(temporary.c_str(), target.c_str()) != 0) return failed = errno;
    committed = true;
    // The new file is in place but may not survive a power cut: still a failed save.
    return syncDirectory(directoryOf(target));
  }
};

// Written in place: the bytes wait in memory until commit, which keeps the time in which
// the old contents are gone and the new ones not yet written as short as it can be.
struct InPlaceOutput : FaultingOutput {
  int fd;
  bool regular;
  std::string pending;
  InPlaceOutput(std::string name, int f, bool r)
      : FaultingOutput(std::move(name)), fd(f), regular(r) {}
  ~InPlaceOutput() override {
    if (fd >= 0) ::close(fd);
  }
  int writeBytes(std::string_view bytes) override {
    pending += bytes;
    return 0;
  }
  int commitBytes() override {
    if (fd < 0) return EBADF;
    if (regular && ::ftruncate(fd, 0) != 0) return errno;
    if (int error = writeAll(fd, pending)) return error;
    if (int error = syncFile(fd)) return error;
    int closed = ::close(fd);
    fd = -1;
    return closed != 0 && errno != EINTR ? errno : 0;
  }
};

int createTemporary(const std::string& target, std::string& temporary) {
  static unsigned counter = 0;
  // Short enough that the temporary's name stays valid wherever the target's is.
  std::string base = baseOf(target).substr(0, 200);
  for (int attempt = 0; attempt < 100; ++attempt) {
    temporary = directoryOf(target) + "/." + base + "." + std::to_string(::getpid()) + "." +
                std::to_string(counter++) + ".tmp";
    int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd >= 0 || errno != EEXIST) return fd < 0 ? -errno : fd;
  }
  return -EEXIST;
}

struct PosixFileSystem : FileSystem {
  std::unique_ptr<InputFile> openRead(const std::string& name, Fault& fault) override {
    int error = 0;
    const char* what = nullptr;
    auto input = openInput(name, error, what);
    if (!input) fault = what != nullptr ? notAFileFault(name, what) : fileFault(name, error);
    return input;
  }

  std::unique_ptr<OutputFile> openWrite(const std::string& name, Fault& fault) override {
    return output(name, true, fault);
  }

  // A link at the name is never followed: looked at with lstat, opened with O_NOFOLLOW,
  // and the new file renamed over the name itself, so one swapped in meanwhile is replaced
  // rather than written through.
  std::unique_ptr<OutputFile> openWriteNamed(const std::string& name, Fault& fault) override {
    return output(name, false, fault);
  }

 private:
  // Looked at before the open, which a device may answer (a serial port raises its lines)
  // and a FIFO may wait in; what was opened is looked at again.
  std::unique_ptr<InputFile> openInput(const std::string& name, int& error, const char*& what) {
    if (badName(name)) {
      error = EINVAL;
      return nullptr;
    }
    struct stat st;
    if (::stat(name.c_str(), &st) == 0 && (what = notAFile(st.st_mode)) != nullptr) return nullptr;
    int fd = ::open(name.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
      error = errno;
      return nullptr;
    }
    if (::fstat(fd, &st) == 0 && !S_ISREG(st.st_mode)) {
      what = notAFile(st.st_mode);
      ::close(fd);
      error = EISDIR;
      return nullptr;
    }
    return std::make_unique<PosixInput>(fd, name);
  }

  std::unique_ptr<OutputFile> output(const std::string& name, bool followLink, Fault& fault) {
    int error = 0;
    const char* what = nullptr;
    auto output = openOutput(name, followLink, error, what);
    if (!output) fault = what != nullptr ? notAFileFault(name, what) : fileFault(name, error);
    return output;
  }

  std::unique_ptr<OutputFile> openOutput(const std::string& name, bool followLink, int& error,
                                         const char*& what) {
    static constexpr const char* link =
        "a symbolic link, which is not followed: name the file itself";
    if (badName(name)) {
      error = EINVAL;
      return nullptr;
    }
    struct stat st;
    if (!followLink && ::lstat(name.c_str(), &st) == 0 && S_ISLNK(st.st_mode)) {
      what = link;
      return nullptr;
    }
    if (::stat(name.c_str(), &st) != 0) {
      if (errno != ENOENT) {
        error = errno;
        return nullptr;
      }
      if (folderMissing(name)) {
        error = ENOENT;
        return nullptr;
      }
      return replacing(name, name, nullptr, error);
    }
    if (S_ISDIR(st.st_mode)) {
      error = EISDIR;
      return nullptr;
    }
    if ((what = notWritable(st)) != nullptr) return nullptr;
    // The target must be writable as it stands, as a plain open for writing would find.
    int fd =
        ::open(name.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC | (followLink ? 0 : O_NOFOLLOW));
    if (fd < 0) {
      error = errno;
      if (error == ELOOP && !followLink) what = link;
      return nullptr;
    }
    if (::fstat(fd, &st) != 0 || (what = notWritable(st)) != nullptr) {
      error = errno;
      ::close(fd);
      return nullptr;
    }
    // A device stays non-blocking: one that cannot take the bytes now is a failed write.
    if (!S_ISREG(st.st_mode)) return std::make_unique<InPlaceOutput>(name, fd, false);
    // Replace the file a symbolic link leads to, not the link (where one may be followed).
    std::string target = name;
    if (char* real = followLink ? ::realpath(name.c_str(), nullptr) : nullptr) {
      target = real;
      std::free(real);
    }
    auto output = replacing(name, target, &st, error);
    if (output) {
      ::close(fd);
      return output;
    }
    if (error == EACCES || error == EPERM || error == EROFS) {
      ::fcntl(fd, F_SETFL, 0);
      return std::make_unique<InPlaceOutput>(name, fd, true);
    }
    ::close(fd);
    return nullptr;
  }

  // A temporary file beside `target`, with the mode and owner of the existing file.
  std::unique_ptr<OutputFile> replacing(const std::string& name, const std::string& target,
                                        const struct stat* existing, int& error) {
    std::string temporary;
    int fd = createTemporary(target, temporary);
    if (fd < 0) {
      error = -fd;
      return nullptr;
    }
    if (existing) {
      // Best effort: only the owner or root may keep them.
      if (::fchown(fd, existing->st_uid, existing->st_gid) != 0) {
      }
      if (::fchmod(fd, existing->st_mode & 07777) != 0) {
      }
    }
    return std::make_unique<ReplacingOutput>(name, fd, temporary, target);
  }
};

}  // namespace

std::unique_ptr<FileSystem> makePosixFileSystem() { return std::make_unique<PosixFileSystem>(); }

}  // namespace dotward::linux_machine
