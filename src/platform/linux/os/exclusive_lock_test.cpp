/*
 * Tests the flock helpers against real processes, since a second open within one process counts as
 * already locked and cannot show a refusal. Holder forks a child that takes locks and keeps them,
 * and its constructor returns once the child has reported over a pipe, so later checks find the
 * lock in place. Ending a holder reaps its child; the tests then look whether the lock went with
 * it or lives on in an inherited descriptor.
 */
#include "platform/linux/os/exclusive_lock.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <fstream>

#include "support/folder.h"

namespace dotward::linux_machine {
namespace {

using test::Folder;

// A child process that runs `hold` (which takes its locks), says so, and ends when told.
struct Holder {
  pid_t pid = -1;
  int told[2] = {-1, -1}, said[2] = {-1, -1};
  template <typename Hold>
  explicit Holder(Hold hold) {
    EXPECT_EQ(::pipe(told), 0);
    EXPECT_EQ(::pipe(said), 0);
    pid = ::fork();
    if (pid == 0) {
      hold();
      char c = 1;
      // The child inherited told[1] too, so this read would see no end of file if the parent
      // merely closed its end: end() has to send a byte.
      if (::write(said[1], &c, 1) != 1 || ::read(told[0], &c, 1) < 0) _exit(1);
      _exit(0);
    }
    char c;
    EXPECT_EQ(::read(said[0], &c, 1), 1);
  }
  void end() {
    if (pid <= 0) return;
    char c = 1;
    EXPECT_EQ(::write(told[1], &c, 1), 1);
    ::waitpid(pid, nullptr, 0);
    // Makes the destructor's own end() do nothing after an explicit one.
    pid = -1;
  }
  ~Holder() {
    end();
    for (int fd : {told[0], told[1], said[0], said[1]}) ::close(fd);
  }
  std::string named() const {
    std::string comm;
    std::getline(std::ifstream("/proc/" + std::to_string(pid) + "/comm"), comm);
    return comm + " " + std::to_string(pid);
  }
};

int openFile(const std::string& path) { return ::open(path.c_str(), O_RDWR | O_CREAT, 0644); }

TEST(ExclusiveLock, AnotherProcessesLockRefusesAndIsNamedUntilItEnds) {
  Folder folder;
  const std::string path = folder.file("keys.log");
  Holder holder([&] { EXPECT_EQ(lockExclusively(openFile(path)), 0); });
  EXPECT_EQ(lockHolder(path), holder.named());
  const int fd = openFile(path);
  EXPECT_EQ(lockExclusively(fd), EWOULDBLOCK);
  holder.end();  // its descriptor closed by its end: no lock is left behind
  EXPECT_EQ(lockHolder(path), "");
  EXPECT_EQ(lockExclusively(fd), 0);
  EXPECT_EQ(lockExclusively(openFile(path)), 0) << "a second open in the same process";
  ::close(fd);
}

// The guardian gets a device's descriptor: the device stays locked until it too has let go.
TEST(ExclusiveLock, ADescriptorHandedToAChildKeepsTheLockPastTheTakersEnd) {
  Folder folder;
  const std::string path = folder.file("keys.log");
  int child[2];
  ASSERT_EQ(::pipe(child), 0);
  Holder taker([&] {
    const int fd = openFile(path);
    EXPECT_EQ(lockExclusively(fd), 0);
    if (::fork() == 0) {  // holds the descriptor until the pipe closes
      char c;
      ::close(child[1]);
      // Returns 0 once the test closes the last write end; the child's own copy, left open, would
      // keep this read waiting forever.
      while (::read(child[0], &c, 1) > 0) {
      }
      _exit(0);
    }
    ::close(fd);
  });
  ::close(child[0]);
  taker.end();
  EXPECT_EQ(lockExclusively(openFile(path)), EWOULDBLOCK);
  EXPECT_EQ(lockHolder(path), "another process");
  ::close(child[1]);  // the child ends
  // The taker forked this child, so the test cannot wait for it and polls instead: at most 200
  // times 10 ms, about 2 s.
  for (int i = 0; i < 200 && !lockHolder(path).empty(); ++i) ::usleep(10'000);
  EXPECT_EQ(lockExclusively(openFile(path)), 0);
}

TEST(ExclusiveLock, ASecondKeyerInTheWorkingFolderIsToldWhoHoldsIt) {
  Folder folder;
  const auto previous = std::filesystem::current_path();
  std::filesystem::current_path(folder.path);
  const std::string here = std::filesystem::current_path().string();
  {
    // FolderLock has no destructor that closes `fd`, so the lock lasts until this child ends.
    Holder first([] { EXPECT_GE(lockWorkingFolder().fd, 0); });
    const FolderLock second = lockWorkingFolder();
    EXPECT_EQ(second.fd, -1);
    EXPECT_TRUE(second.inUse);
    EXPECT_EQ(second.problem, here + " is in use by " + first.named());
  }
  const FolderLock after = lockWorkingFolder();
  EXPECT_GE(after.fd, 0);
  EXPECT_FALSE(after.inUse);
  ::close(after.fd);
  std::filesystem::current_path(previous);
}

}  // namespace
}  // namespace dotward::linux_machine
