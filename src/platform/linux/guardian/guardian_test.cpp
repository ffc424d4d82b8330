#include "platform/linux/guardian/guardian.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <linux/input.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "platform/linux/ports/port_router.h"
#include "support/fake_pacing.h"
#include "support/folder.h"
#include "support/full_disk.h"
#include "support/hang_guard.h"

namespace dotward::linux_machine {
namespace {

using test::FakePacing;
using test::Folder;

std::vector<std::string> lines(const std::string& path) {
  std::ifstream in(path);
  std::vector<std::string> out;
  for (std::string line; std::getline(in, line);) out.push_back(line);
  return out;
}

// "<seconds> 0378 240 guardian" without its time.
std::string untimed(const std::string& line) { return line.substr(line.find(' ') + 1); }

// The keyer's end as a link without a process, and the guardian's end to receive on.
struct Pair {
  GuardianLink keyer;
  int guardian = -1;
  GuardianState state;
  Pair() {
    int fds[2];
    EXPECT_EQ(socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, fds), 0);
    keyer.socket = fds[0];
    guardian = fds[1];
  }
  ~Pair() {
    guardianForget(state);
    if (keyer.socket >= 0) ::close(keyer.socket);
    ::close(guardian);
  }
  // Everything sent so far, up to what ends it.
  Heard receiveAll() {
    for (;;) {
      int waiting = 0;
      if (recv(guardian, &waiting, sizeof waiting, MSG_PEEK | MSG_DONTWAIT) < 0 &&
          keyer.socket >= 0)
        return Heard::more;
      Heard heard = guardianReceive(guardian, state);
      if (heard != Heard::more) return heard;
    }
  }
};

int openLog(const std::string& path) {
  return ::open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
}

TEST(Guardian, HoldsTheDescriptorAndTheLatestReleaseByteAndWritesItWhenTheKeyerIsGone) {
  Folder folder;
  const std::string keys = folder.file("keys.log"), keying = folder.file("keying.log");
  Pair pair;
  int fd = openLog(keys), keyingFd = openLog(keying);
  guardianHold(pair.keyer, 0x378, {HeldKind::log, fd, 0}, 15);
  guardianReleaseChanged(pair.keyer, 0x378, 240);
  guardianKeyingLog(pair.keyer, keyingFd);
  // The guardian has its own copies: the keyer's may close.
  ::close(fd);
  ::close(keyingFd);
  ASSERT_EQ(pair.receiveAll(), Heard::more);
  ASSERT_EQ(pair.state.count, 1);
  EXPECT_EQ(pair.state.held[0].port, 0x378);
  EXPECT_EQ(pair.state.held[0].release, 240);
  EXPECT_TRUE(lines(keys).empty()) << "holding writes nothing";

  ::close(pair.keyer.socket);
  pair.keyer.socket = -1;
  ASSERT_EQ(pair.receiveAll(), Heard::keyerGone);
  guardianRelease(pair.state);
  ASSERT_EQ(lines(keys).size(), 1u);
  EXPECT_EQ(untimed(lines(keys)[0]), "0378 240 guardian");
  ASSERT_EQ(lines(keying).size(), 1u);
  EXPECT_EQ(untimed(lines(keying)[0]), "0378 240 guardian");
}

// The heartbeat and the guardian's judgement of a silence, on the guardian's clock as the
// test gives it (`now`) and with the keyer's last beat moved back by hand: a keyer that said
// a key is down and then nothing for silentKeyerLimit is taken for stopped, not sooner; a
// key-up ends the watch; taken for stopped, its keys are put up, it is told, and its own
// next look (lost) finds the word.
TEST(Guardian, AKeyDownWithNoHeartbeatForASecondIsReleasedAndTheKeyerTold) {
  Folder folder;
  const std::string keys = folder.file("keys.log");
  Pair pair;
  bool keyed = false;
  pair.keyer.keyed = [&] { return keyed; };
  int fd = openLog(keys);
  guardianHold(pair.keyer, 0x2FC, {HeldKind::log, fd, 0}, 2);
  ::close(fd);
  auto sent = [&] {
    int n = 0;
    GuardianMessage m;
    while (recv(pair.guardian, &m, sizeof m, MSG_PEEK | MSG_DONTWAIT) == sizeof m &&
           m.word == GuardianWord::beat) {
      EXPECT_EQ(guardianReceive(pair.guardian, pair.state), Heard::more);
      ++n;
    }
    return n;
  };
  auto later = [&](double seconds) { pair.keyer.beatAt = pair.keyer.beatAt - seconds; };
  ASSERT_EQ(pair.receiveAll(), Heard::more);

  guardianBeat(pair.keyer);
  EXPECT_EQ(sent(), 0) << "key up and nothing told: no beat";
  EXPECT_EQ(guardianStallDeadline(pair.state), -1);
  keyed = true;
  guardianBeat(pair.keyer);
  guardianBeat(pair.keyer);
  EXPECT_EQ(sent(), 1) << "the first key-down at once, then one beat per heartbeatEvery";
  const double heard = pair.state.heardAt;
  EXPECT_EQ(guardianStallDeadline(pair.state), heard + silentKeyerLimit);
  later(heartbeatEvery);
  guardianBeat(pair.keyer);
  EXPECT_EQ(sent(), 1);
  EXPECT_GE(pair.state.heardAt, heard);

  // Up: told at the next beat a heartbeatEvery on; then no watch.
  keyed = false;
  guardianBeat(pair.keyer);
  EXPECT_EQ(sent(), 0);
  later(heartbeatEvery);
  guardianBeat(pair.keyer);
  EXPECT_EQ(sent(), 1);
  EXPECT_EQ(guardianStallDeadline(pair.state), -1);
  later(10);
  guardianBeat(pair.keyer);
  EXPECT_EQ(sent(), 0) << "the key stays up: nothing more is said";

  // Down again, then silence: the watch ends a silentKeyerLimit after the last beat.
  keyed = true;
  guardianBeat(pair.keyer);
  EXPECT_EQ(sent(), 1);
  const double deadline = guardianStallDeadline(pair.state);
  EXPECT_EQ(deadline, pair.state.heardAt + silentKeyerLimit);
  EXPECT_EQ(pair.keyer.lost(), 0);
  later(2 * silentKeyerLimit);
  EXPECT_EQ(pair.keyer.lost(), 0) << "late, but the guardian has said nothing";
  guardianReleaseStopped(pair.state, pair.guardian, -1);
  ASSERT_EQ(lines(keys).size(), 1u);
  EXPECT_EQ(untimed(lines(keys)[0]), "02FC 2 guardian");
  EXPECT_EQ(guardianStallDeadline(pair.state), -1) << "taken for stopped once";
  EXPECT_EQ(pair.keyer.lost(), ETIME);
}

// What a replaced guardian is given: the latest of each hold, with its latest release byte
// and end byte, through the link's own copies of the descriptors (the keyer's are closed).
TEST(Guardian, ANewGuardianIsGivenTheLatestOfEveryHold) {
  Folder folder;
  const std::string first = folder.file("first.log"), second = folder.file("second.log");
  const std::string keying = folder.file("keying.log");
  Pair pair;
  int a = openLog(first), b = openLog(second), k = openLog(keying);
  guardianHold(pair.keyer, 0x378, {HeldKind::log, a, 0}, 15);
  guardianHold(pair.keyer, 0x2FC, {HeldKind::log, b, 0}, 2, 0);
  guardianReleaseChanged(pair.keyer, 0x378, 240);
  guardianHold(pair.keyer, 0x378, {HeldKind::log, a, 0}, 7);  // opened again
  guardianReleaseChanged(pair.keyer, 0x378, 9);
  guardianKeyingLog(pair.keyer, k);
  for (int fd : {a, b, k}) ::close(fd);

  int fresh[2];
  ASSERT_EQ(socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, fresh), 0);
  ASSERT_TRUE(guardianReplay(pair.keyer, fresh[0]));
  ::close(fresh[0]);
  GuardianState replaced;
  while (guardianReceive(fresh[1], replaced, false) == Heard::more) {
  }
  ::close(fresh[1]);
  ASSERT_EQ(replaced.count, 2);
  EXPECT_EQ(replaced.held[0].port, 0x378);
  EXPECT_EQ(replaced.held[0].release, 9);
  EXPECT_EQ(replaced.held[1].port, 0x2FC);
  EXPECT_EQ(replaced.held[1].end, 0);
  guardianRelease(replaced);
  guardianForget(replaced);
  ASSERT_EQ(lines(first).size(), 1u);
  EXPECT_EQ(untimed(lines(first)[0]), "0378 9 guardian");
  ASSERT_EQ(lines(second).size(), 1u);
  EXPECT_EQ(untimed(lines(second)[0]), "02FC 0 guardian");
  EXPECT_EQ(lines(keying).size(), 2u) << "both ports in the keying log";
}

// At the release each port gets its end byte where it has one, without the bits of a PTT
// line on its device; the PTT line is dropped last, after the key.
TEST(Guardian, WritesTheEndBytesThenDropsThePttLine) {
  Folder folder;
  const std::string keys = folder.file("keys.log"), keying = folder.file("keying.log");
  Pair pair;
  int fd = openLog(keys), keyingFd = openLog(keying);
  guardianPtt(pair.keyer, {HeldKind::log, fd, 0, 1}, 0x378);
  guardianHold(pair.keyer, 0x2FC, {HeldKind::log, fd, 0}, 2, 0);
  guardianHold(pair.keyer, 0x378, {HeldKind::log, fd, 0, 128}, 131);
  guardianKeyingLog(pair.keyer, keyingFd);
  ::close(fd);
  ::close(keyingFd);
  ::close(pair.keyer.socket);
  pair.keyer.socket = -1;
  ASSERT_EQ(pair.receiveAll(), Heard::keyerGone);
  EXPECT_EQ(guardianFindStuck(pair.state, 1, 0.5), -1);  // the PTT line is never a stuck key
  guardianRelease(pair.state);
  for (const std::string& log : {keys, keying}) {
    std::vector<std::string> got;
    for (const auto& line : lines(log)) got.push_back(untimed(line));
    EXPECT_EQ(got,
              (std::vector<std::string>{"02FC 0 guardian", "0378 3 guardian", "PTT 0 guardian"}))
        << log;
  }
}

// After a kill the lines go first and the logs after them, once the keyer's last thread is
// gone: what keys (here the PC speaker) waits for no log.
TEST(Guardian, ReleasesTheLinesBeforeItWritesTheLogs) {
  Folder folder;
  const std::string keys = folder.file("keys.log"), keying = folder.file("keying.log");
  Pair pair;
  int fd = openLog(keys), keyingFd = openLog(keying);
  int pipeFds[2];
  ASSERT_EQ(pipe2(pipeFds, O_CLOEXEC | O_NONBLOCK), 0);
  guardianHold(pair.keyer, 0x2FC, {HeldKind::log, fd, 0}, 2);
  guardianKeyingLog(pair.keyer, keyingFd);
  guardianSpeaker(pair.keyer, pipeFds[1], true);
  for (int held : {fd, keyingFd, pipeFds[1]}) ::close(held);
  ::close(pair.keyer.socket);
  pair.keyer.socket = -1;
  ASSERT_EQ(pair.receiveAll(), Heard::keyerGone);
  guardianRelease(pair.state, ReleasePart::lines);
  input_event event{};
  EXPECT_EQ(read(pipeFds[0], &event, sizeof event), ssize_t(sizeof event));
  EXPECT_TRUE(lines(keys).empty());
  EXPECT_TRUE(lines(keying).empty());
  guardianRelease(pair.state, ReleasePart::logs);
  EXPECT_EQ(read(pipeFds[0], &event, sizeof event), -1) << "the speaker silenced again";
  for (const std::string& log : {keys, keying}) {
    ASSERT_EQ(lines(log).size(), 1u) << log;
    EXPECT_EQ(untimed(lines(log)[0]), "02FC 2 guardian") << log;
  }
  ::close(pipeFds[0]);
}

TEST(Guardian, SilencesThePcSpeaker) {
  Pair pair;
  int pipeFds[2];
  ASSERT_EQ(pipe2(pipeFds, O_CLOEXEC | O_NONBLOCK), 0);
  guardianSpeaker(pair.keyer, pipeFds[1], true);
  ::close(pipeFds[1]);
  ::close(pair.keyer.socket);
  pair.keyer.socket = -1;
  ASSERT_EQ(pair.receiveAll(), Heard::keyerGone);
  guardianRelease(pair.state);
  input_event event{};
  ASSERT_EQ(read(pipeFds[0], &event, sizeof event), ssize_t(sizeof event));
  EXPECT_EQ(event.type, EV_SND);
  EXPECT_EQ(event.code, SND_TONE);
  EXPECT_EQ(event.value, 0);
  ::close(pipeFds[0]);
}

TEST(Guardian, TheCleanEndWordEndsItWithoutWriting) {
  Folder folder;
  Pair pair;
  int fd = openLog(folder.file("keys.log"));
  guardianHold(pair.keyer, 0x3FC, {HeldKind::log, fd, 0}, 2);
  ::close(fd);
  ASSERT_EQ(guardianReceive(pair.guardian, pair.state, false), Heard::more);
  // Not waiting, as when the keyer is known to be dead: nothing more sent is no clean end.
  EXPECT_EQ(guardianReceive(pair.guardian, pair.state, false), Heard::keyerGone);
  guardianCleanEnd(pair.keyer);
  EXPECT_EQ(pair.keyer.socket, -1);
  EXPECT_EQ(pair.receiveAll(), Heard::cleanEnd);
  EXPECT_TRUE(lines(folder.file("keys.log")).empty());
  // A keyer whose guardian has ended sends nothing more and goes on.
  guardianReleaseChanged(pair.keyer, 0x3FC, 1);
}

TEST(Guardian, DropsWhatItCannotHoldAndKeepsTheRest) {
  Pair pair;
  // A record of the wrong size, a release for a port never held, a hold without a
  // descriptor for a device that needs one.
  const char junk[3] = {1, 2, 3};
  ASSERT_EQ(send(pair.keyer.socket, junk, sizeof junk, 0), 3);
  guardianReleaseChanged(pair.keyer, 0x2FC, 2);
  guardianHold(pair.keyer, 0x2FC, {HeldKind::serial, -1, 0}, 2);
  // Raw port I/O has no descriptor to hold.
  guardianHold(pair.keyer, 0x3EC, {HeldKind::raw, -1, 0}, 0);
  int null = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
  for (int port = 0; port < maxHeld + 2; ++port)
    guardianHold(pair.keyer, static_cast<uint16_t>(0x100 + port), {HeldKind::log, null, 0}, 0);
  ::close(null);
  ASSERT_EQ(pair.receiveAll(), Heard::more);
  EXPECT_EQ(pair.state.count, maxHeld);
  EXPECT_EQ(pair.state.held[0].port, 0x3EC);
  EXPECT_EQ(pair.state.dropped, 1 + 1 + 3);
}

// A log it could block on (a FIFO whose reader stops) is not taken; the logs it takes
// are non-blocking, and a full disk leaves their lines whole.
TEST(Guardian, TakesOnlyLogsThatCannotBlockIt) {
  test::HangGuard guard;
  Folder folder;
  const std::string keys = folder.file("keys.log"), fifo = folder.file("keys.fifo");
  ASSERT_EQ(mkfifo(fifo.c_str(), 0644), 0);
  const int reader = ::open(fifo.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  const int pipeEnd = ::open(fifo.c_str(), O_WRONLY | O_CLOEXEC);
  ASSERT_GE(pipeEnd, 0);
  Pair pair;
  const int fd = openLog(keys);
  guardianHold(pair.keyer, 0x300, {HeldKind::log, pipeEnd, 0}, 0);
  guardianKeyingLog(pair.keyer, pipeEnd);
  guardianHold(pair.keyer, 0x378, {HeldKind::log, fd, 0}, 240);
  ASSERT_EQ(pair.receiveAll(), Heard::more);
  EXPECT_EQ(pair.state.dropped, 2);
  EXPECT_EQ(pair.state.keyingLogFd, -1);
  ASSERT_EQ(pair.state.count, 1);
  EXPECT_EQ(pair.state.held[0].port, 0x378);
  EXPECT_NE(fcntl(pair.state.held[0].fd, F_GETFL) & O_NONBLOCK, 0);
  {
    test::FullDisk disk(10);
    guardianRelease(pair.state);
  }
  EXPECT_TRUE(lines(keys).empty());
  guardianRelease(pair.state);
  ASSERT_EQ(lines(keys).size(), 1u);
  EXPECT_EQ(untimed(lines(keys)[0]), "0378 240 guardian");
  for (int f : {fd, pipeEnd, reader}) ::close(f);
}

TEST(Guardian, AKeyLogPortKeyDownLongerThanTheLimitIsFound) {
  Folder folder;
  const std::string keys = folder.file("keys.log");
  Pair pair;
  int fd = openLog(keys);
  guardianHold(pair.keyer, 0x378, {HeldKind::log, fd, 0}, 240);
  guardianHold(pair.keyer, 0x300, {HeldKind::log, fd, 0}, 0);
  ASSERT_EQ(pair.receiveAll(), Heard::more);
  auto log = [&](const char* line) {
    ASSERT_EQ(write(fd, line, strlen(line)), ssize_t(strlen(line)));
  };
  // Nothing logged yet: nothing to read back, taken as released.
  EXPECT_EQ(guardianFindStuck(pair.state, 10, 5), -1);
  log("1.000000000 0378 15\n1.000000001 0300 0\n");
  EXPECT_EQ(guardianFindStuck(pair.state, 10, 5), -1) << "first seen key-down at 10";
  EXPECT_EQ(guardianFindStuck(pair.state, 15, 5), -1) << "not longer than the limit";
  log("1.000000002 0378 240\n");
  EXPECT_EQ(guardianFindStuck(pair.state, 15.25, 5), -1) << "seen key-up";
  log("1.000000003 0378 15\n");
  EXPECT_EQ(guardianFindStuck(pair.state, 15.5, 5), -1) << "key-down again from 15.5";
  EXPECT_EQ(guardianFindStuck(pair.state, 20.5, 5), -1);
  log("1.000000004 0300 0\n");
  EXPECT_EQ(guardianFindStuck(pair.state, 20.75, 5), 0x378) << "another port's lines between";
  log("1.000000005 0378 240 guardian\n");
  EXPECT_EQ(guardianFindStuck(pair.state, 21, 5), -1) << "released";
  ::close(fd);
}

TEST(Guardian, ThePortRouterHandsOverEachDeviceOnceAndTellsOnlyChangesOfTheReleaseByte) {
  Folder folder;
  DeviceMap map;
  map.ports[0x378] = {PortKind::log, folder.file("keys.log")};
  map.keyingLog = folder.file("keying.log");
  FakePacing pacing;
  PortRouter router(map, pacing);
  Pair pair;
  router.guardWith(pair.keyer);
  ASSERT_FALSE(router.write(0x378, 15, 240));
  for (int i = 0; i < 100; ++i) {
    pacing.t += 0.02;
    ASSERT_FALSE(router.write(0x378, i % 2 ? 15 : 240, 240));
  }
  ASSERT_FALSE(router.write(0x3FC, 1, 2)) << "a port with nothing behind it";
  int messages = 0;
  for (;;) {
    char record[64];
    ssize_t n = recv(pair.guardian, record, sizeof record, MSG_PEEK | MSG_DONTWAIT);
    if (n < 0) break;
    ++messages;
    ASSERT_EQ(guardianReceive(pair.guardian, pair.state), Heard::more);
  }
  EXPECT_EQ(messages, 2) << "the keying log and the port, once each";
  ASSERT_FALSE(router.write(0x378, 2, 1));
  ASSERT_EQ(guardianReceive(pair.guardian, pair.state), Heard::more);
  ASSERT_EQ(pair.state.count, 1);
  EXPECT_EQ(pair.state.held[0].release, 1);
  EXPECT_GE(pair.state.keyingLogFd, 0);
}

}  // namespace
}  // namespace dotward::linux_machine
