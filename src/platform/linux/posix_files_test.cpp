/*
 * Runs the file system from makePosixFileSystem() on real files and checks what each save leaves
 * behind: the bytes, the mode and the names in the directory. A save goes openWrite, write,
 * commit, then reset of the handle; the cases cut this short, make a step fail or aim it at a link
 * or a device. Bare names such as A.CFG need the current directory to be the TempDir's. Refusals
 * by permission are checked in a child process without root's rights.
 */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <functional>

#include "platform/linux/real_machine.h"
#include "platform/sim/faulty_files.h"
#include "support/scenario.h"

namespace dotward::linux_machine {
namespace {

using test::TempDir;

// Sorted because directory_iterator gives no fixed order. Dot files are listed too, so a leftover
// temporary would show whatever its name.
std::vector<std::string> namesIn(const std::string& dir) {
  std::vector<std::string> names;
  for (const auto& e : std::filesystem::directory_iterator(dir)) {
    names.push_back(e.path().filename().string());
  }
  std::sort(names.begin(), names.end());
  return names;
}

// The mask drops the file type bits. A failed stat gives 0, which matches no mode expected here.
mode_t modeOf(const std::string& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0 ? st.st_mode & 07777 : 0;
}

// A failed open comes back as text, so a comparison with the expected bytes fails and shows the
// errno.
std::string readAll(FileSystem& fs, const std::string& name) {
  int error = 0;
  auto in = fs.openRead(name, error);
  if (!in) return "error " + std::to_string(error);
  std::string bytes;
  char buffer[64];
  for (long n; (n = in->read(buffer, sizeof buffer)) > 0;) bytes.append(buffer, n);
  return bytes;
}

// The handle closes on return with nothing written or committed; only the result of the open
// counts.
int openWriteError(FileSystem& fs, const std::string& name) {
  int error = 0;
  auto out = fs.openWrite(name, error);
  return out ? 0 : error;
}

int openReadError(FileSystem& fs, const std::string& name) {
  int error = 0;
  auto in = fs.openRead(name, error);
  return in ? 0 : error;
}

// 0640 differs from the 0644 a new file gets under the usual umask, so a mode lost in the save
// would show.
TEST(PosixFiles, CommitPutsTheNewBytesInPlaceAndKeepsTheMode) {
  TempDir dir;
  auto fs = makePosixFileSystem();
  dir.writeFile("A.CFG", "old contents");
  ::chmod("A.CFG", 0640);
  int error = 0;
  auto out = fs->openWrite("A.CFG", error);
  ASSERT_TRUE(out);
  EXPECT_EQ(out->write("new "), 0);
  EXPECT_EQ(out->write("bytes"), 0);
  EXPECT_EQ(dir.readFile("A.CFG"), "old contents");  // nothing in place before commit
  EXPECT_EQ(out->commit(), 0);
  out.reset();
  EXPECT_EQ(dir.readFile("A.CFG"), "new bytes");
  EXPECT_EQ(modeOf("A.CFG"), 0640u);
  EXPECT_EQ(namesIn(dir.path), std::vector<std::string>{"A.CFG"});
}

TEST(PosixFiles, ANewFileGetsTheUsualModeAndANameWithAPathWorks) {
  TempDir dir;
  auto fs = makePosixFileSystem();
  std::filesystem::create_directory("sub");
  // The umask belongs to the whole process: it is fixed here so that 0666 becomes 0644, and put
  // back after the save.
  mode_t mask = ::umask(022);
  int error = 0;
  auto out = fs->openWrite("sub/NEW.TXT", error);
  ASSERT_TRUE(out);
  EXPECT_EQ(out->write("x"), 0);
  EXPECT_EQ(out->commit(), 0);
  out.reset();
  ::umask(mask);
  EXPECT_EQ(dir.readFile("sub/NEW.TXT"), "x");
  EXPECT_EQ(modeOf("sub/NEW.TXT"), 0644u);
  EXPECT_EQ(namesIn(dir.path + "/sub"), std::vector<std::string>{"NEW.TXT"});
}

TEST(PosixFiles, AFileDroppedUncommittedLeavesTheOldOneAndNoTemporary) {
  TempDir dir;
  auto fs = makePosixFileSystem();
  dir.writeFile("A.CFG", "old");
  // One pass over an existing file and one for a new name: the first must keep its old bytes, the
  // second must leave no B.CFG.
  for (bool existed : {true, false}) {
    std::string name = existed ? "A.CFG" : "B.CFG";
    int error = 0;
    auto out = fs->openWrite(name, error);
    ASSERT_TRUE(out);
    EXPECT_EQ(out->write("new"), 0);
    out.reset();
  }
  EXPECT_EQ(dir.readFile("A.CFG"), "old");
  EXPECT_EQ(namesIn(dir.path), std::vector<std::string>{"A.CFG"});
}

TEST(PosixFiles, AWriteThatFailsPartWayLeavesTheOldFileWhole) {
  TempDir dir;
  auto real = makePosixFileSystem();
  sim::FaultyFiles fs(*real);
  // The limit of 3 falls inside the 9 bytes of "new bytes", so the failure comes in the middle of
  // one write.
  fs.failWriteAfter = 3;
  dir.writeFile("A.CFG", "old contents");
  int error = 0;
  auto out = fs.openWrite("A.CFG", error);
  ASSERT_TRUE(out);
  EXPECT_EQ(out->write("new bytes"), ENOSPC);
  out.reset();
  EXPECT_EQ(dir.readFile("A.CFG"), "old contents");
  EXPECT_EQ(namesIn(dir.path), std::vector<std::string>{"A.CFG"});
}

TEST(PosixFiles, WritesThroughASymbolicLink) {
  TempDir dir;
  auto fs = makePosixFileSystem();
  dir.writeFile("REAL.CFG", "old");
  std::filesystem::create_symlink("REAL.CFG", "LINK.CFG");
  int error = 0;
  auto out = fs->openWrite("LINK.CFG", error);
  ASSERT_TRUE(out);
  EXPECT_EQ(out->write("new"), 0);
  EXPECT_EQ(out->commit(), 0);
  out.reset();
  // Both checks are needed: a save that put a new file at the link's name would lose the link and
  // leave REAL.CFG old.
  EXPECT_TRUE(std::filesystem::is_symlink("LINK.CFG"));
  EXPECT_EQ(dir.readFile("REAL.CFG"), "new");
}

TEST(PosixFiles, ADeviceIsWrittenInPlaceAndItsFailureReported) {
  auto fs = makePosixFileSystem();
  int error = 0;
  auto out = fs->openWrite("/dev/full", error);
  ASSERT_TRUE(out);
  // /dev/full refuses every byte with ENOSPC. The test wants that error from commit, with the
  // write before it accepted.
  EXPECT_EQ(out->write("bytes"), 0);
  EXPECT_EQ(out->commit(), ENOSPC);
  out = fs->openWrite("/dev/null", error);
  ASSERT_TRUE(out);
  EXPECT_EQ(out->write("bytes"), 0);
  EXPECT_EQ(out->commit(), 0);
}

TEST(PosixFiles, OpeningFailsWithTheCause) {
  TempDir dir;
  auto fs = makePosixFileSystem();
  std::filesystem::create_directory("DIR");
  dir.writeFile("FILE", "x");
  EXPECT_EQ(openReadError(*fs, "MISSING"), ENOENT);
  // A missing directory on the way is to be told apart from a missing file: ENOTDIR against
  // ENOENT.
  EXPECT_EQ(openReadError(*fs, "NODIR/MISSING"), ENOTDIR);
  EXPECT_EQ(openReadError(*fs, "FILE/MISSING"), ENOTDIR);
  EXPECT_EQ(openReadError(*fs, "DIR"), EISDIR);
  // The length of 5 keeps the NUL inside the name; taken as a C string it would end at "FI" and
  // name another file.
  EXPECT_EQ(openReadError(*fs, std::string("FI\0LE", 5)), EINVAL);
  EXPECT_EQ(openWriteError(*fs, "NODIR/NEW"), ENOTDIR);
  EXPECT_EQ(openWriteError(*fs, "FILE/NEW"), ENOTDIR);
  EXPECT_EQ(openWriteError(*fs, "DIR"), EISDIR);
  EXPECT_EQ(openWriteError(*fs, std::string("FI\0LE", 5)), EINVAL);
  // 300 characters exceed the 255 that Linux file systems commonly allow for one name.
  EXPECT_EQ(openWriteError(*fs, std::string(300, 'N')), ENAMETOOLONG);
  EXPECT_EQ(readAll(*fs, "FILE"), "x");
}

// Runs `check` as an unprivileged user when the tests run as root, since root may write
// any file; returns its exit status.
int unprivileged(const std::function<int()>& check) {
  if (::geteuid() != 0) return check();
  pid_t pid = ::fork();
  // The child leaves through _exit, so the parent's test objects are not destroyed a second time
  // there.
  if (pid == 0) {
    // The group goes first, since after setuid the process may no longer change it. 100 marks a
    // failed switch, apart from the checks' own results.
    if (::setgid(65534) != 0 || ::setuid(65534) != 0) ::_exit(100);
    ::_exit(check());
  }
  int status = 0;
  ::waitpid(pid, &status, 0);
  // 101 stands for a child that did not exit by itself, such as one ended by a signal.
  return WIFEXITED(status) ? WEXITSTATUS(status) : 101;
}

TEST(PosixFiles, AReadOnlyFileOrDirectoryIsRefusedOrWrittenInPlace) {
  TempDir dir;
  ::chmod(dir.path.c_str(), 0777);
  dir.writeFile("RO.CFG", "old");
  ::chmod("RO.CFG", 0444);
  // The directory is open to all, so the refusal must come from the file's own 0444. Permission to
  // create files beside it must not be enough to replace it.
  EXPECT_EQ(unprivileged([&] {
              auto fs = makePosixFileSystem();
              return openWriteError(*fs, dir.path + "/RO.CFG") == EACCES ? 0 : 1;
            }),
            0);
  EXPECT_EQ(dir.readFile("RO.CFG"), "old");

  // A writable file in a directory where no temporary may be created is still saved.
  std::filesystem::create_directory("locked");
  // Written before the directory becomes 0555, after which an ordinary user could not create it.
  dir.writeFile("locked/RW.CFG", "old contents");
  ::chmod("locked/RW.CFG", 0666);
  ::chmod("locked", 0555);
  EXPECT_EQ(unprivileged([&] {
              auto fs = makePosixFileSystem();
              int error = 0;
              auto out = fs->openWrite(dir.path + "/locked/RW.CFG", error);
              // The errno travels in the exit status: EACCES, 13, would show as 23.
              if (!out) return 10 + error;
              if (out->write("new") != 0 || out->commit() != 0) return 2;
              // Proves that the directory really refuses new files, so the save above had to do
              // without one.
              return openWriteError(*fs, dir.path + "/locked/NEW.CFG") == EACCES ? 0 : 3;
            }),
            0);
  EXPECT_EQ(dir.readFile("locked/RW.CFG"), "new");
  ::chmod("locked", 0755);
}

}  // namespace
}  // namespace dotward::linux_machine
