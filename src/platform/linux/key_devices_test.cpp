/*
 * Exercises the keying devices and the port router without keying hardware. Serial lines are
 * checked in a child process, the probe, run on a pseudo-terminal with a preloaded library whose
 * log of modem-control calls is compared line by line. Parallel and GPIO devices are given missing
 * or unsuitable paths and must report that they are unavailable, while key logs are real files in
 * a temporary folder, read back with the time cut off. The router test joins these: it maps ports
 * to logs, leaves one port unmapped and one failing, and checks both the devices' logs and the log
 * of all writes.
 */
#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#if defined(__x86_64__) || defined(__i386__)
#include <sys/io.h>
#endif
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "core/error.h"
#include "platform/linux/key_device.h"
#include "platform/linux/port_router.h"

extern char** environ;

namespace dotward::linux_machine {
namespace {

struct Folder {
  std::string path;
  Folder() {
    // mkdtemp writes the chosen name over the X's, so it needs a local array and not a string
    // literal.
    char name[] = "/tmp/dotward-devXXXXXX";
    path = mkdtemp(name);
  }
  ~Folder() { std::system(("rm -rf '" + path + "'").c_str()); }
  std::string file(const std::string& name) const { return path + "/" + name; }
};

// A file that cannot be opened reads as empty text, so a test that must know whether a log exists
// opens it directly.
std::string readAll(const std::string& path) {
  std::ifstream in(path);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

std::vector<std::string> lines(const std::string& text) {
  std::vector<std::string> out;
  std::stringstream in(text);
  for (std::string line; std::getline(in, line);) out.push_back(line);
  return out;
}

// Gives the message of a RuntimeError, or nothing when the action ends normally; an exception of
// another type passes through and fails the test.
std::string errorOf(const std::function<void()>& action) {
  try {
    action();
  } catch (const RuntimeError& error) {
    return error.message;
  }
  return "";
}

// Runs the serial probe with extra environment entries; returns its exit status and
// fills `output` with what it printed.
int runProbe(const std::vector<std::string>& args, const std::vector<std::string>& env,
             std::string& output) {
  int out[2];
  if (pipe(out) != 0) return -1;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, out[1], 1);
  posix_spawn_file_actions_addclose(&actions, out[0]);
  std::vector<std::string> argStore = {SERIAL_PROBE};
  argStore.insert(argStore.end(), args.begin(), args.end());
  // argv points into argStore, so the store must be complete first: adding to it later could move
  // the strings. The same holds for envp and envStore.
  std::vector<char*> argv;
  for (auto& a : argStore) argv.push_back(a.data());
  argv.push_back(nullptr);
  std::vector<std::string> envStore = env;
  for (char** e = environ; *e != nullptr; ++e) envStore.push_back(*e);
  std::vector<char*> envp;
  for (auto& e : envStore) envp.push_back(e.data());
  envp.push_back(nullptr);
  pid_t pid;
  int rc = posix_spawn(&pid, SERIAL_PROBE, &actions, nullptr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  // The parent's copy of the write end must go before the read loop, which would otherwise never
  // see the end of the output. Waiting for the child comes after the loop, since a child with more
  // output than the pipe holds blocks until it is read.
  close(out[1]);
  char buffer[256];
  for (ssize_t n; (n = read(out[0], buffer, sizeof buffer)) > 0;) output.append(buffer, n);
  close(out[0]);
  // posix_spawn returns its error instead of setting errno, and pid is not valid then, so waitpid
  // must not be reached.
  if (rc != 0) return -1;
  int status = 0;
  waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// The master stays open as long as the object lives, since the slave is of no use once it is
// closed.
struct Pty {
  int master = posix_openpt(O_RDWR | O_NOCTTY);
  std::string slave;
  Pty() {
    grantpt(master);
    unlockpt(master);
    slave = ptsname(master);
  }
  ~Pty() { close(master); }
};

TEST(SerialPort, ClearsBothLinesOnOpenThenDrivesDtrFromBit0AndRtsFromBit1) {
  Folder folder;
  Pty pty;
  std::string log = folder.file("ioctl.log"), output;
  // AddressSanitizer stops a program when a preloaded library comes ahead of its runtime; the last
  // option turns that check off.
  int status = runProbe({pty.slave, "1", "3", "2", "0", "255", "4"},
                        {"LD_PRELOAD=" SERIAL_SHIM, "DOTWARD_SHIM_LOG=" + log,
                         "ASAN_OPTIONS=verify_asan_link_order=0"},
                        output);
  ASSERT_EQ(status, 0) << output;
  // Each byte sets its lines before it clears the others, and a call that would name no line is
  // left out. From both lines up, 2 first sets RTS and then clears DTR; 3 has nothing to clear and
  // 0 nothing to set, so each of them is one call.
  EXPECT_EQ(lines(readAll(log)), (std::vector<std::string>{
                                     "GET DTR+RTS -> DTR+RTS",
                                     "BIC DTR+RTS -> -",        // opened: both down at once
                                     "BIS DTR -> DTR",          // 1
                                     "BIC RTS -> DTR",          //
                                     "BIS DTR+RTS -> DTR+RTS",  // 3
                                     "BIS RTS -> DTR+RTS",      // 2
                                     "BIC DTR -> RTS",          //
                                     "BIC DTR+RTS -> -",        // 0
                                     "BIS DTR+RTS -> DTR+RTS",  // 255: only bits 0 and 1
                                     "BIC DTR+RTS -> -",        // 4
                                 }));
}

TEST(SerialPort, IsUnavailableWithoutModemLinesOrWithoutTheDevice) {
  Pty pty;  // a real pseudo-terminal has no modem-control lines
  std::string output;
  EXPECT_EQ(runProbe({pty.slave, "1"}, {}, output), 3);
  EXPECT_EQ(output, "Device unavailable\n");
  Folder folder;
  std::string plainFile = folder.file("not-a-tty");
  std::ofstream(plainFile) << "x";
  for (const std::string& path : {plainFile, folder.file("ttyS9")}) {
    auto device = makeSerialDevice(path);
    EXPECT_EQ(errorOf([&] { device->open(); }), "Device unavailable") << path;
    EXPECT_FALSE(device->opened);
  }
}

TEST(KeyDevices, ThoseThisMachineLacksAreUnavailable) {
  Folder folder;
  std::string plainFile = folder.file("plain");
  std::ofstream(plainFile) << "x";
  std::vector<std::pair<std::string, std::unique_ptr<KeyDevice>>> devices;
  devices.emplace_back("parport missing", makeParallelDevice(folder.file("parport0")));
  devices.emplace_back("parport not ppdev", makeParallelDevice(plainFile));
  devices.emplace_back("gpio missing chip", makeGpioDevice(folder.file("gpiochip9"), 17, 0));
  devices.emplace_back("gpio not a chip", makeGpioDevice(plainFile, 17, 0));
  devices.emplace_back("log in a missing folder", makeKeyLog(folder.file("none/keys.log")));
  for (auto& [what, device] : devices) {
    EXPECT_EQ(errorOf([&] { device->open(); }), "Device unavailable") << what;
    EXPECT_FALSE(device->opened) << what;
    device->writeFromSignal(0x378, 1);  // harmless when never opened
  }
}

TEST(KeyDevices, RawPortIoIsUnavailableWhereTheKernelRefusesIt) {
#if defined(__x86_64__) || defined(__i386__)
  // Asking for access writes nothing; where it is granted, the test would key real
  // hardware, so it stops there.
  if (ioperm(0x2FC, 1, 1) == 0) {
    ioperm(0x2FC, 1, 0);
    GTEST_SKIP() << "this machine grants port I/O";
  }
#endif
  auto device = makeRawDevice();
  // Opening and writing run as one action because the refusal may come from either.
  std::string error = errorOf([&] {
    device->open();
    device->write(0x2FC, 1);
  });
  EXPECT_EQ(error, "Device unavailable");
  device->writeFromSignal(0x2FC, 2);  // never granted: does nothing
}

TEST(KeyLog, LogsEveryWriteAsTimePortAndByte) {
  Folder folder;
  std::string path = folder.file("keys.log");
  auto log = makeKeyLog(path);
  log->open();
  log->write(0x2FC, 1);
  log->write(0x3F, 255);
  log->writeFromSignal(0xFFFF, 0);
  log->write(0, 42);
  auto got = lines(readAll(path));  // flushed with every line: read while open
  ASSERT_EQ(got.size(), 4u);
  const char* tails[] = {" 02FC 1", " 003F 255", " FFFF 0", " 0000 42"};
  double previous = 0;
  for (size_t i = 0; i < got.size(); ++i) {
    const std::string& line = got[i];
    size_t dot = line.find('.'), space = line.find(' ');
    ASSERT_NE(dot, std::string::npos) << line;
    EXPECT_EQ(space - dot, 10u) << "nine decimals: " << line;
    EXPECT_EQ(line.substr(space), tails[i]);
    double t = std::stod(line.substr(0, space));
    EXPECT_GE(t, previous) << line;
    previous = t;
  }
}

TEST(KeyLog, LeavesOutRepeatsOfTheSameByteInQuickSuccession) {
  Folder folder;
  std::string path = folder.file("keys.log");
  auto log = makeKeyLog(path);
  log->open();
  for (int i = 0; i < 100000; ++i) log->write(0x2FC, 1);  // a port long dash
  log->write(0x3FC, 1);                                   // another port keeps its own last line
  log->write(0x2FC, 2);
  log->write(0x2FC, 1);
  usleep(20000);
  log->write(0x2FC, 1);  // a repeat after 10 ms is logged
  auto got = lines(readAll(path));
  // The dash leaves a line at its start and perhaps more while it lasts, depending on the
  // machine's speed, so the count has only bounds and the tails are checked from the end. Five is
  // one line of the dash and the four writes after it.
  ASSERT_GE(got.size(), 5u);
  ASSERT_LE(got.size(), 100u) << "the long dash's rewrites filled the log";
  std::vector<std::string> tails;
  for (const auto& line : got) tails.push_back(line.substr(line.find(' ')));
  EXPECT_EQ(tails.back(), " 02FC 1");
  EXPECT_EQ(tails[tails.size() - 2], " 02FC 1");
  EXPECT_EQ(tails[tails.size() - 3], " 02FC 2");
  EXPECT_EQ(tails[tails.size() - 4], " 03FC 1");
}

TEST(PortRouter, SendsEachAddressToItsDeviceAndLogsEveryWrite) {
  Folder folder;
  DeviceMap map;
  map.ports[0x2FC] = PortWiring{PortKind::log, folder.file("a.log")};
  map.ports[0x3FC] = PortWiring{PortKind::log, folder.file("a.log")};  // shared
  map.ports[0x378] = PortWiring{PortKind::log, folder.file("b.log")};
  map.ports[0x278] = PortWiring{PortKind::parport, folder.file("parport1")};
  map.keyingLog = folder.file("all.log");
  int16_t keyUp = 0x102;  // the low byte, 2, is the one written
  {
    PortRouter router(map);
    // The router gets the address, not the value: the change made to keyUp below is what the
    // release writes. The variable is declared outside the block so that it outlives the router.
    router.setKeyUpSource(&keyUp);
    router.write(0x2FC, 1);
    router.write(0x300, 7);  // nothing behind it: only the keying log sees it
    router.write(0x3FC, 1);
    EXPECT_FALSE(std::ifstream(folder.file("b.log")).good()) << "opened before its first write";
    EXPECT_EQ(errorOf([&] { router.write(0x278, 1); }), "Device unavailable");
    keyUp = -253;  // low byte 3: the operator changed the key-up value
    router.write(0x2FC, 3);
    // The release puts 3 on both 02FC and 03FC; 03FC last had 1, so it gets a new line.
    router.releaseAll();
  }
  auto tail = [](const std::string& line) { return line.substr(line.find(' ')); };
  std::vector<std::string> a, all;
  for (auto& l : lines(readAll(folder.file("a.log")))) a.push_back(tail(l));
  for (auto& l : lines(readAll(folder.file("all.log")))) all.push_back(tail(l));
  // The release repeats 02FC's key-up byte at once: that repeat leaves no line of its own.
  EXPECT_EQ(a, (std::vector<std::string>{" 02FC 1", " 03FC 1", " 02FC 3", " 03FC 3"}));
  // 0278 appears although its device failed, and 0300 although it has none; neither gets a line
  // from the release.
  EXPECT_EQ(all, (std::vector<std::string>{" 02FC 1", " 0300 7", " 03FC 1", " 0278 1", " 02FC 3",
                                           " 03FC 3"}));
  EXPECT_FALSE(std::ifstream(folder.file("b.log")).good());
}

}  // namespace
}  // namespace dotward::linux_machine
