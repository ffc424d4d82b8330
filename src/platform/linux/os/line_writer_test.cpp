#include "platform/linux/os/line_writer.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/linux/os/file_device.h"
#include "support/folder.h"
#include "support/full_disk.h"

namespace dotward::linux_machine {
namespace {

using test::Folder;
using test::StalledDisk;

std::vector<std::string> linesOf(const std::string& path) {
  std::vector<std::string> out;
  std::string text, line;
  char buffer[65536];
  const int fd = ::open(path.c_str(), O_RDONLY);
  for (ssize_t n; fd >= 0 && (n = ::read(fd, buffer, sizeof buffer)) > 0;)
    text.append(buffer, static_cast<size_t>(n));
  if (fd >= 0) ::close(fd);
  for (char c : text) {
    if (c != '\n') {
      line += c;
    } else {
      out.push_back(line);
      line.clear();
    }
  }
  return out;
}

struct LoggedFile {
  Folder folder;
  std::string path = folder.file("keys.log");
  QueuedFile file;
  LoggedFile() { file.fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644); }
  ~LoggedFile() {
    closeQueuedFile(file);
    ::close(file.fd);
  }
};

// The keying never waits for a disk that takes nothing: every line is queued at once, and
// once the disk takes lines again they are all there, in their order.
TEST(LineWriter, AStalledDiskHoldsNoLineBack) {
  LoggedFile log;
  {
    StalledDisk disk;
    for (int i = 0; i < 100; ++i) EXPECT_TRUE(queueLine(log.file, std::to_string(i) + "\n"));
    disk.untilHeld();
    EXPECT_TRUE(linesOf(log.path).empty());
  }
  const std::vector<std::string> got = linesOf(log.path);
  ASSERT_EQ(got.size(), 100u);
  for (int i = 0; i < 100; ++i) EXPECT_EQ(got[static_cast<size_t>(i)], std::to_string(i));
}

// A queue that fills turns lines away and says so once; the newest line turned away is
// written when there is room, so the file ends at the key's last state.
TEST(LineWriter, AFullQueueSaysSoOnceAndKeepsTheNewestLine) {
  LoggedFile log;
  int told = 0;
  log.file.full = [&told] { ++told; };
  const int lines = static_cast<int>(lineQueueSize) + 50;
  int turnedAway = 0;
  {
    StalledDisk disk;
    for (int i = 0; i < lines; ++i)
      if (!queueLine(log.file, std::to_string(i) + "\n")) ++turnedAway;
  }
  EXPECT_EQ(told, 1);
  EXPECT_EQ(turnedAway, 50);
  EXPECT_EQ(log.file.dropped, 50);
  const std::vector<std::string> got = linesOf(log.path);
  ASSERT_EQ(got.size(), lineQueueSize + 1);
  EXPECT_EQ(got[lineQueueSize - 1], std::to_string(lineQueueSize - 1));
  EXPECT_EQ(got.back(), std::to_string(lines - 1));
}

// A signal's shutdown writes what is queued itself, after the line the writer is in the
// middle of, and its own lines after everything: each line once, in order.
TEST(LineWriter, ASignalsFlushFollowsTheLineBeingWritten) {
  LoggedFile log;
  {
    StalledDisk disk;
    for (int i = 0; i < 10; ++i) queueLine(log.file, std::to_string(i) + "\n");
    disk.untilHeld();
    queueLineFromSignal(log.file.fd, "release\n");
    std::thread thawing([&disk] {
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
      disk.thaw();
    });
    flushFromSignal();
    thawing.join();
  }
  std::vector<std::string> want;
  for (int i = 0; i < 10; ++i) want.push_back(std::to_string(i));
  want.push_back("release");
  EXPECT_EQ(linesOf(log.path), want);
}

// A line the file cannot take is kept as the file's error for its owner to report.
TEST(LineWriter, AFailedLineLeavesItsError) {
  LoggedFile log;
  ::close(log.file.fd);
  log.file.fd = ::open("/dev/null", O_RDONLY | O_CLOEXEC);  // takes no write
  queueLine(log.file, "1\n");
  flushQueuedLines();
  EXPECT_EQ(log.file.error, EBADF);
}

}  // namespace
}  // namespace dotward::linux_machine
