#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <functional>

#include "platform/linux/os/files.h"
#include "support/folder.h"
#include "support/hang_guard.h"

namespace dotward::linux_machine {
namespace {

using test::Folder;

// A fresh folder made the current directory for the test's lifetime, since files are
// named relative to it.
struct CurrentFolder : Folder {
  std::filesystem::path previous = std::filesystem::current_path();
  CurrentFolder() { std::filesystem::current_path(path); }
  ~CurrentFolder() { std::filesystem::current_path(previous); }
};

mode_t modeOf(const std::string& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0 ? st.st_mode & 07777 : 0;
}

std::string readAll(FileSystem& fs, const std::string& name) {
  Fault fault;
  auto in = fs.openRead(name, fault);
  if (!in) return "error " + fault.osText;
  std::string bytes;
  char buffer[64];
  for (long n; (n = in->read(buffer, sizeof buffer, fault)) > 0;) bytes.append(buffer, n);
  return bytes;
}

// Opens `name`, writes `bytes` and commits: the kind of the first fault, none when the
// file was saved.
FaultKind save(FileSystem& fs, const std::string& name, const std::string& bytes) {
  Fault fault;
  auto out = fs.openWrite(name, fault);
  if (!out) return fault.kind;
  if (!(fault = out->write(bytes))) fault = out->commit();
  return fault.kind;
}

FaultKind openWriteError(FileSystem& fs, const std::string& name) {
  Fault fault;
  auto out = fs.openWrite(name, fault);
  return out ? FaultKind::none : fault.kind;
}

FaultKind openReadError(FileSystem& fs, const std::string& name) {
  Fault fault;
  auto in = fs.openRead(name, fault);
  return in ? FaultKind::none : fault.kind;
}

TEST(PosixFiles, CommitPutsTheNewBytesInPlaceAndKeepsTheMode) {
  CurrentFolder dir;
  auto fs = makePosixFileSystem();
  dir.write("A.CFG", "old contents");
  ::chmod("A.CFG", 0640);
  Fault error;
  auto out = fs->openWrite("A.CFG", error);
  ASSERT_TRUE(out);
  EXPECT_FALSE(out->write("new "));
  EXPECT_FALSE(out->write("bytes"));
  EXPECT_EQ(dir.read("A.CFG"), "old contents");  // nothing in place before commit
  EXPECT_FALSE(out->commit());
  out.reset();
  EXPECT_EQ(dir.read("A.CFG"), "new bytes");
  EXPECT_EQ(modeOf("A.CFG"), 0640u);
  EXPECT_EQ(dir.names(), std::vector<std::string>{"A.CFG"});
}

TEST(PosixFiles, ANewFileGetsTheUsualModeAndANameWithAPathWorks) {
  CurrentFolder dir;
  auto fs = makePosixFileSystem();
  std::filesystem::create_directory("sub");
  mode_t mask = ::umask(022);
  EXPECT_EQ(save(*fs, "sub/NEW.TXT", "x"), FaultKind::none);
  ::umask(mask);
  EXPECT_EQ(dir.read("sub/NEW.TXT"), "x");
  EXPECT_EQ(modeOf("sub/NEW.TXT"), 0644u);
  EXPECT_EQ(dir.names("sub"), std::vector<std::string>{"NEW.TXT"});
}

TEST(PosixFiles, AFileDroppedUncommittedLeavesTheOldOneAndNoTemporary) {
  CurrentFolder dir;
  auto fs = makePosixFileSystem();
  dir.write("A.CFG", "old");
  for (bool existed : {true, false}) {
    std::string name = existed ? "A.CFG" : "B.CFG";
    Fault error;
    auto out = fs->openWrite(name, error);
    ASSERT_TRUE(out);
    EXPECT_FALSE(out->write("new"));
    out.reset();
  }
  EXPECT_EQ(dir.read("A.CFG"), "old");
  EXPECT_EQ(dir.names(), std::vector<std::string>{"A.CFG"});
}

// Runs `check` in a child process, so that what it changes of the process stays there;
// returns its exit status.
int inChild(const std::function<int()>& check) {
  pid_t pid = ::fork();
  if (pid == 0) ::_exit(check());
  int status = 0;
  ::waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : 101;
}

// Runs `check` as an unprivileged user when the tests run as root, since root may write
// any file; returns its exit status.
int unprivileged(const std::function<int()>& check) {
  if (::geteuid() != 0) return check();
  return inChild([&] { return ::setgid(65534) != 0 || ::setuid(65534) != 0 ? 100 : check(); });
}

// A write the system refuses part way (here the file size limit) fails the file: its
// commit reports the same fault and the old file stays whole.
TEST(PosixFiles, AWriteThatFailsPartWayLeavesTheOldFileWhole) {
  CurrentFolder dir;
  dir.write("A.CFG", "old contents");
  EXPECT_EQ(inChild([] {
              ::signal(SIGXFSZ, SIG_IGN);
              rlimit limit{3, 3};
              if (::setrlimit(RLIMIT_FSIZE, &limit) != 0) return 10;
              auto fs = makePosixFileSystem();
              Fault error;
              auto out = fs->openWrite("A.CFG", error);
              if (!out) return 11;
              if (out->write("new bytes").kind != FaultKind::diskFull) return 12;
              return out->commit().kind == FaultKind::diskFull ? 0 : 13;
            }),
            0);
  EXPECT_EQ(dir.read("A.CFG"), "old contents");
  EXPECT_EQ(dir.names(), std::vector<std::string>{"A.CFG"});
}

TEST(PosixFiles, WritesThroughASymbolicLink) {
  CurrentFolder dir;
  auto fs = makePosixFileSystem();
  dir.write("REAL.CFG", "old");
  std::filesystem::create_symlink("REAL.CFG", "LINK.CFG");
  EXPECT_EQ(save(*fs, "LINK.CFG", "new"), FaultKind::none);
  EXPECT_TRUE(std::filesystem::is_symlink("LINK.CFG"));
  EXPECT_EQ(dir.read("REAL.CFG"), "new");
}

// A name the operator gives for a message never writes through a link at it: the link is
// refused and its target untouched, a link made between the open and the commit is
// replaced by the new file rather than followed, and a plain file is written as ever.
TEST(PosixFiles, ANamedFileIsNeverWrittenThroughALink) {
  CurrentFolder dir;
  auto fs = makePosixFileSystem();
  dir.write("REAL.CFG", "old");
  std::filesystem::create_symlink("REAL.CFG", "LINK.TXT");
  Fault fault;
  EXPECT_FALSE(fs->openWriteNamed("LINK.TXT", fault));
  EXPECT_EQ(fault.kind, FaultKind::accessConflict);
  EXPECT_EQ(fault.osText, "a symbolic link, which is not followed: name the file itself");
  auto out = fs->openWriteNamed("MSG.TXT", fault);
  ASSERT_TRUE(out);
  std::filesystem::create_symlink("REAL.CFG", "MSG.TXT");  // swapped in meanwhile
  EXPECT_FALSE(out->write("\" CQ\"\r\n"));
  EXPECT_FALSE(out->commit());
  EXPECT_FALSE(std::filesystem::is_symlink("MSG.TXT"));
  EXPECT_EQ(dir.read("MSG.TXT"), "\" CQ\"\r\n");
  EXPECT_EQ(dir.read("REAL.CFG"), "old");
}

TEST(PosixFiles, ADeviceIsWrittenInPlaceAndItsFailureReported) {
  auto fs = makePosixFileSystem();
  Fault error;
  auto out = fs->openWrite("/dev/full", error);
  ASSERT_TRUE(out);
  EXPECT_FALSE(out->write("bytes"));
  EXPECT_EQ(out->commit().kind, FaultKind::diskFull);
  EXPECT_EQ(save(*fs, "/dev/null", "bytes"), FaultKind::none);
}

TEST(PosixFiles, OpeningFailsWithTheCause) {
  CurrentFolder dir;
  auto fs = makePosixFileSystem();
  std::filesystem::create_directory("DIR");
  dir.write("FILE", "x");
  EXPECT_EQ(openReadError(*fs, "MISSING"), FaultKind::fileNotFound);
  EXPECT_EQ(openReadError(*fs, "NODIR/MISSING"), FaultKind::pathNotFound);
  EXPECT_EQ(openReadError(*fs, "FILE/MISSING"), FaultKind::pathNotFound);
  EXPECT_EQ(openReadError(*fs, "DIR"), FaultKind::accessConflict);
  EXPECT_EQ(openReadError(*fs, std::string("FI\0LE", 5)), FaultKind::badName);
  EXPECT_EQ(openWriteError(*fs, "NODIR/NEW"), FaultKind::pathNotFound);
  EXPECT_EQ(openWriteError(*fs, "FILE/NEW"), FaultKind::pathNotFound);
  EXPECT_EQ(openWriteError(*fs, "DIR"), FaultKind::accessConflict);
  EXPECT_EQ(openWriteError(*fs, std::string("FI\0LE", 5)), FaultKind::badName);
  EXPECT_EQ(openWriteError(*fs, std::string(300, 'N')), FaultKind::badName);
  EXPECT_EQ(readAll(*fs, "FILE"), "x");
  // The fault names the file as given and keeps the system's own text for the operator.
  Fault fault;
  EXPECT_FALSE(fs->openRead("NODIR/MISSING", fault));
  EXPECT_EQ(fault.subject, "NODIR/MISSING");
  EXPECT_EQ(fault.osError, ENOENT);
  EXPECT_EQ(fault.osText, "No such file or directory");
}

// Nothing waits on a file: what is not a regular file is never read, and what could block
// a writer is never written; both are the access error, saying what the name is.
TEST(PosixFiles, WhatCouldMakeItWaitIsRefusedAndSaidWhatItIs) {
  test::HangGuard guard;
  CurrentFolder dir;
  auto fs = makePosixFileSystem();
  ASSERT_EQ(::mkfifo("FIFO", 0644), 0);
  const int socket = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::strcpy(address.sun_path, "SOCKET");
  ASSERT_EQ(::bind(socket, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  ASSERT_EQ(::listen(socket, 1), 0);
  struct Case {
    std::string name;
    bool write;
    const char* what;  // nullptr: opened
  };
  const Case cases[] = {
      {"FIFO", false, "a FIFO, not a regular file"},  // no writer: the open would wait
      {"FIFO", true, "a FIFO, not a regular file"},
      {"SOCKET", false, "a socket, not a regular file"},
      {"SOCKET", true, "a socket, not a regular file"},
      {"/dev/null", false, "a character device, not a regular file"},
      {"/dev/zero", false, "a character device, not a regular file"},  // it never ends
      {"/dev/null", true, nullptr},
      // Opening a terminal or serial port would raise its lines: refused unopened.
      {"/dev/tty", true,
       "a character device that is not a null device or a printer, not a regular file"},
      {"/dev/ptmx", true,
       "a character device that is not a null device or a printer, not a regular file"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name + (c.write ? " written" : " read"));
    Fault fault;
    const bool opened =
        c.write ? fs->openWrite(c.name, fault) != nullptr : fs->openRead(c.name, fault) != nullptr;
    EXPECT_EQ(opened, c.what == nullptr);
    if (c.what == nullptr) continue;
    EXPECT_EQ(fault.kind, FaultKind::accessConflict);
    EXPECT_EQ(fault.subject, c.name);
    EXPECT_EQ(fault.osText, c.what);
  }
  // With a reader waiting the FIFO is still refused, and nothing is written to it.
  const int reader = ::open("FIFO", O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  ASSERT_GE(reader, 0);
  EXPECT_EQ(save(*fs, "FIFO", "bytes"), FaultKind::accessConflict);
  char byte;
  EXPECT_EQ(::read(reader, &byte, 1), 0);
  ::close(reader);
  ::close(socket);
}

TEST(PosixFiles, AReadOnlyFileOrDirectoryIsRefusedOrWrittenInPlace) {
  CurrentFolder dir;
  ::chmod(dir.path.c_str(), 0777);
  dir.write("RO.CFG", "old");
  ::chmod("RO.CFG", 0444);
  EXPECT_EQ(unprivileged([&] {
              auto fs = makePosixFileSystem();
              return openWriteError(*fs, dir.path + "/RO.CFG") == FaultKind::permissionDenied ? 0
                                                                                              : 1;
            }),
            0);
  EXPECT_EQ(dir.read("RO.CFG"), "old");

  // A writable file in a directory where no temporary may be created is still saved.
  std::filesystem::create_directory("locked");
  dir.write("locked/RW.CFG", "old contents");
  ::chmod("locked/RW.CFG", 0666);
  ::chmod("locked", 0555);
  EXPECT_EQ(
      unprivileged([&] {
        auto fs = makePosixFileSystem();
        if (save(*fs, dir.path + "/locked/RW.CFG", "new") != FaultKind::none) return 2;
        return openWriteError(*fs, dir.path + "/locked/NEW.CFG") == FaultKind::permissionDenied ? 0
                                                                                                : 3;
      }),
      0);
  EXPECT_EQ(dir.read("locked/RW.CFG"), "new");
  ::chmod("locked", 0755);
}

}  // namespace
}  // namespace dotward::linux_machine
