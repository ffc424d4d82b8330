#include "platform/linux/os/file_device.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "support/folder.h"
#include "support/full_disk.h"
#include "support/hang_guard.h"

namespace dotward::linux_machine {
namespace {

using test::Folder;
using test::FullDisk;
using test::HangGuard;

// A socket bound at `path`, as a syslog daemon's would be.
int boundSocket(const std::string& path) {
  const int fd = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
  EXPECT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0) << path;
  return fd;
}

TEST(FileDevice, OnlyARegularFileOrTheNullDeviceIsOpenedAndNothingWaits) {
  HangGuard guard;
  Folder folder;
  folder.write("plain.log", "");
  ASSERT_EQ(::mkfifo(folder.file("fifo").c_str(), 0644), 0);
  ASSERT_EQ(::mkdir(folder.file("folder").c_str(), 0755), 0);
  ASSERT_EQ(::symlink("plain.log", folder.file("link").c_str()), 0);
  ASSERT_EQ(::symlink("folder", folder.file("linked").c_str()), 0);
  const int socket = boundSocket(folder.file("socket"));
  struct Case {
    std::string path;
    int error;            // 0: opens
    std::string problem;  // what the operator is told, "" when fit
  };
  const std::string blocks = ", not a regular file: writing to it can block the keyer";
  const Case cases[] = {
      {folder.file("plain.log"), 0, ""},
      {folder.file("new.log"), 0, ""},  // absent: created
      {"/dev/null", 0, ""},
      {folder.file("fifo"), ENXIO, "a FIFO" + blocks},
      {folder.file("socket"), ENXIO, "a socket" + blocks},
      {folder.file("folder"), EISDIR, "Is a directory"},
      {folder.file("link"), ELOOP,
       "a symbolic link, which is not followed: name the file itself (plain.log)"},
      {folder.file("linked/new.log"), ELOOP,
       "the folder " + folder.file("linked") +
           " is a symbolic link, which is not followed: name the folder itself (folder)"},
      {"/dev/zero", ENXIO,
       "a character device, not a regular file (of the devices only /dev/null is taken)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    EXPECT_EQ(fileDeviceProblem(c.path), c.error == 0 ? "" : c.problem);
    std::string problem;
    const int fd = openFileDevice(c.path, O_WRONLY | O_CREAT | O_APPEND, &problem);
    if (c.error == 0) {
      ASSERT_GE(fd, 0) << problem;
      EXPECT_TRUE(takeFileDevice(fd));
      EXPECT_NE(::fcntl(fd, F_GETFL) & O_NONBLOCK, 0);
      ::close(fd);
    } else {
      EXPECT_EQ(fd, -1);
      EXPECT_EQ(errno, c.error);
      EXPECT_EQ(problem, c.problem);
    }
  }
  // A FIFO with a reader opens, and is refused by what was opened, before a byte is written.
  const int reader = ::open(folder.file("fifo").c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  ASSERT_GE(reader, 0);
  std::string problem;
  EXPECT_EQ(openFileDevice(folder.file("fifo"), O_WRONLY | O_APPEND, &problem), -1);
  EXPECT_EQ(problem, "a FIFO" + blocks);
  const int writer = ::open(folder.file("fifo").c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
  EXPECT_FALSE(takeFileDevice(writer)) << "nor is one handed over";
  char byte;
  EXPECT_EQ(::read(reader, &byte, 1), -1);
  ::close(writer);
  ::close(reader);
  ::close(socket);
  EXPECT_FALSE(std::filesystem::exists(folder.file("folder/new.log"))) << "made through the link";
}

// No link is passed through anywhere on the path, by the kernel's resolution or by the
// walk of older kernels alike; everything else opens as open(2) would open it.
TEST(FileDevice, NoSymbolicLinkOnThePathIsFollowed) {
  Folder folder;
  folder.write("plain.log", "");
  ASSERT_EQ(::mkdir(folder.file("sub").c_str(), 0755), 0);
  ASSERT_EQ(::mkdir(folder.file("elsewhere").c_str(), 0755), 0);
  ASSERT_EQ(::symlink("../elsewhere", folder.file("sub/up").c_str()), 0);
  ASSERT_EQ(::symlink("plain.log", folder.file("link").c_str()), 0);
  struct Case {
    std::string path;
    int error;  // 0: opens
  };
  const Case cases[] = {
      {folder.file("sub/new.log"), 0},
      {folder.file("sub//../sub/./new.log"), 0},
      {folder.file("plain.log"), 0},
      {folder.file("sub/up/new.log"), ELOOP},  // a folder that is a link
      {folder.file("sub/up/../new.log"), ELOOP},
      {folder.file("link"), ELOOP},  // the file itself
      {folder.file("missing/new.log"), ENOENT},
      {folder.file("plain.log/new.log"), ENOTDIR},
      {folder.file("sub/"), EISDIR},
  };
  using Opener = int (*)(const std::string&, int, mode_t);
  for (Opener open : {Opener{openWithoutLinks}, Opener{openWithoutLinksByWalk}}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(c.path + (open == openWithoutLinks ? "" : ", walked"));
      const int fd = open(c.path, O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
      if (c.error == 0) {
        EXPECT_GE(fd, 0) << std::strerror(errno);
        ::close(fd);
      } else {
        EXPECT_EQ(fd, -1);
        EXPECT_EQ(errno, c.error) << std::strerror(errno);
      }
    }
  }
  EXPECT_EQ(folder.names("elsewhere"), std::vector<std::string>{});
  // A relative path starts in the current folder, which is not looked at itself.
  const auto here = std::filesystem::current_path();
  std::filesystem::current_path(folder.file("sub/up"));
  for (Opener open : {Opener{openWithoutLinks}, Opener{openWithoutLinksByWalk}}) {
    const int fd = open("new.log", O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
    EXPECT_GE(fd, 0);
    ::close(fd);
  }
  std::filesystem::current_path(here);
  EXPECT_EQ(folder.names("elsewhere"), std::vector<std::string>{"new.log"});
}

TEST(FileDevice, ALineIsAppendedWholeOrNotAtAll) {
  Folder folder;
  const std::string path = folder.file("keys.log");
  const int fd = openFileDevice(path, O_WRONLY | O_CREAT | O_APPEND);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(appendWholeLine(fd, "first line\n"), 0);
  struct Case {
    long room;
    const char* line;
    int error;
    const char* after;
  };
  const Case cases[] = {
      {0, "nothing fits\n", ENOSPC, "first line\n"},
      {4, "part fits\n", ENOSPC, "first line\n"},        // taken back
      {100, "all fits\n", 0, "first line\nall fits\n"},  // in one write
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    ASSERT_EQ(::ftruncate(fd, 11), 0);
    FullDisk disk(c.room);
    EXPECT_EQ(appendWholeLine(fd, c.line), c.error);
    EXPECT_EQ(folder.read("keys.log"), c.after);
  }
  ::close(fd);
}

// A key log left to grow for months passes 2 GiB: it is still opened, handed over, appended
// to and cut back (a 32-bit machine needs 64-bit file offsets for it). Sparse, so nothing
// is written but the lines.
TEST(FileDevice, AKeyLogPastTwoGibibytesIsStillTakenAndAppendedTo) {
  Folder folder;
  const std::string path = folder.file("keys.log");
  const off_t big = off_t{3} << 30;
  {
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::ftruncate(fd, big), 0) << std::strerror(errno);
    ::close(fd);
  }
  std::string problem;
  const int fd = openFileDevice(path, O_RDWR | O_APPEND, &problem);
  ASSERT_GE(fd, 0) << problem;
  EXPECT_TRUE(takeFileDevice(fd));
  const std::string line = "12.000000000 02FC 2\n";
  EXPECT_EQ(appendWholeLine(fd, line), 0);
  {
    FullDisk disk(4);  // a part taken, then taken back
    EXPECT_EQ(appendWholeLine(fd, "13.000000000 02FC 1\n"), ENOSPC);
  }
  struct stat st {};
  ASSERT_EQ(::fstat(fd, &st), 0);
  EXPECT_EQ(st.st_size, big + static_cast<off_t>(line.size()));
  std::string tail(line.size(), '\0');
  EXPECT_EQ(::pread(fd, tail.data(), tail.size(), big), static_cast<ssize_t>(line.size()));
  EXPECT_EQ(tail, line);
  ::close(fd);
}

}  // namespace
}  // namespace dotward::linux_machine
