// First cut of files; the configuration file work completes the write-and-rename rule.
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include "platform/linux/real_machine.h"

namespace dotward::linux_machine {

namespace {

struct PosixInput : InputFile {
  int fd;
  explicit PosixInput(int f) : fd(f) {}
  ~PosixInput() override { ::close(fd); }
  // One read call per request, so the count may be less than n. 0 means end of file, and a failure
  // is the errno negated, which keeps it apart from a count.
  long read(char* buffer, long n) override {
    ssize_t r = ::read(fd, buffer, static_cast<size_t>(n));
    return r < 0 ? -errno : r;
  }
};

struct PosixOutput : OutputFile {
  int fd;
  explicit PosixOutput(int f) : fd(f) {}
  ~PosixOutput() override { ::close(fd); }
  int write(std::string_view bytes) override {
    std::size_t done = 0;
    // The kernel may take only part of the bytes, so the loop goes on from `done`: if 4 of 9 are
    // taken, the next call offers 5. Empty input makes no call.
    while (done < bytes.size()) {
      ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
      if (n < 0) return errno;
      done += static_cast<std::size_t>(n);
    }
    return 0;
  }
  int commit() override { return ::fsync(fd) == 0 ? 0 : errno; }
};

struct PosixFileSystem : FileSystem {
  std::unique_ptr<InputFile> openRead(const std::string& name, int& error) override {
    int fd = ::open(name.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
      // `error` is set on failure only; after a success it keeps the caller's value.
      error = errno;
      return nullptr;
    }
    return std::make_unique<PosixInput>(fd);
  }
  std::unique_ptr<OutputFile> openWrite(const std::string& name, int& error) override {
    // 0666 counts only for a new file and is cut by the umask: 022 leaves 0644.
    int fd = ::open(name.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    if (fd < 0) {
      error = errno;
      return nullptr;
    }
    return std::make_unique<PosixOutput>(fd);
  }
};

}  // namespace

std::unique_ptr<FileSystem> makePosixFileSystem() { return std::make_unique<PosixFileSystem>(); }

}  // namespace dotward::linux_machine
