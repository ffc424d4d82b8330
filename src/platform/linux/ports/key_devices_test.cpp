#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <termios.h>
#if defined(__x86_64__) || defined(__i386__)
#include <sys/io.h>
#endif
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "platform/linux/os/exclusive_lock.h"
#include "platform/linux/os/line_writer.h"
#include "platform/linux/ports/key_device.h"
#include "platform/linux/ports/port_router.h"
#include "support/fake_pacing.h"
#include "support/folder.h"
#include "support/full_disk.h"

extern char** environ;

namespace dotward::linux_machine {
namespace {

using test::FakePacing;
using test::Folder;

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
  close(out[1]);
  char buffer[256];
  for (ssize_t n; (n = read(out[0], buffer, sizeof buffer)) > 0;) output.append(buffer, n);
  close(out[0]);
  if (rc != 0) return -1;
  int status = 0;
  waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// A pseudo-terminal whose slave the test holds open too, so that its settings (speed,
// HUPCL) last from one of the probe's opens to the next, as a serial port's do.
struct Pty {
  int master = posix_openpt(O_RDWR | O_NOCTTY);
  std::string slave;
  int held = -1;
  Pty() {
    grantpt(master);
    unlockpt(master);
    slave = ptsname(master);
    held = open(slave.c_str(), O_RDWR | O_NOCTTY);
  }
  ~Pty() {
    close(held);
    close(master);
  }
};

// On the shim's emulated lines: one TIOCMSET per byte that changes them and none for a byte
// that leaves them as they are (bits above 1, a repeat), the first write after each open
// whatever the lines; the port left at speed 0 without HUPCL, so that the second open
// raises nothing and each close leaves the byte written last.
TEST(SerialPort, WritesEachChangeInOneIoctlAndLeavesThePortQuietAtOpenAndClose) {
  Folder folder;
  Pty pty;
  std::string log = folder.file("ioctl.log"), output;
  int status = runProbe({pty.slave, "1", "3", "3", "2", "0", "255", "4", "2", "6", "2", "close",
                         "open", "2", "2", "1"},
                        {"LD_PRELOAD=" SERIAL_SHIM, "DOTWARD_SHIM_LOG=" + log,
                         "ASAN_OPTIONS=verify_asan_link_order=0"},
                        output);
  ASSERT_EQ(status, 0) << output;
  EXPECT_EQ(lines(readAll(log)), (std::vector<std::string>{
                                     "OPEN -> DTR+RTS",  // the first open, at a speed: raised
                                     "GET DTR+RTS -> DTR+RTS",
                                     "TERMIOS speed 0 -hupcl -> -",  // B0 drops both
                                     "SET DTR -> DTR",               // 1
                                     "SET DTR+RTS -> DTR+RTS",       // 3, and 3 again: no call
                                     "SET RTS -> RTS",               // 2
                                     "SET - -> -",                   // 0
                                     "SET DTR+RTS -> DTR+RTS",       // 255: only bits 0 and 1
                                     "SET - -> -",                   // 4
                                     "SET RTS -> RTS",               // 2; 6 and 2: no call
                                     "CLOSE -hupcl -> RTS",          // left at it
                                     "OPEN -> RTS",                  // at speed 0: nothing raised
                                     "GET RTS -> RTS",               // and no settings again
                                     "SET RTS -> RTS",  // 2, written though the lines hold it
                                     "SET DTR -> DTR",  // 2 again: no call; 1
                                     "CLOSE -hupcl -> DTR",
                                 }));
  termios mode{};
  ASSERT_EQ(tcgetattr(pty.master, &mode), 0);
  EXPECT_EQ(cfgetospeed(&mode), static_cast<speed_t>(B0));
  EXPECT_EQ(mode.c_cflag & HUPCL, 0u);
}

// RTS as the PTT line beside a DTR key: the key bytes never touch RTS, one ioctl a change.
TEST(SerialPort, APttLineOwnsItsLineWhateverTheKeyByteSays) {
  Folder folder;
  Pty pty;
  std::string log = folder.file("ioctl.log"), output;
  int status = runProbe({pty.slave, "ptt=2", "0", "ptt1", "1", "0", "3", "ptt0", "2"},
                        {"LD_PRELOAD=" SERIAL_SHIM, "DOTWARD_SHIM_LOG=" + log,
                         "ASAN_OPTIONS=verify_asan_link_order=0"},
                        output);
  ASSERT_EQ(status, 0) << output;
  std::vector<std::string> got = lines(readAll(log));
  ASSERT_GT(got.size(), 3u);
  got.erase(got.begin(), got.begin() + 3);  // the open, as above
  EXPECT_EQ(got, (std::vector<std::string>{
                     "SET - -> -",              // 0
                     "SET RTS -> RTS",          // PTT on
                     "SET DTR+RTS -> DTR+RTS",  // 1: key down
                     "SET RTS -> RTS",          // 0: key up
                     "SET DTR+RTS -> DTR+RTS",  // 3
                     "SET - -> -",              // PTT off; 2: its RTS is the PTT line's
                     "CLOSE -hupcl -> -",
                 }));
}

TEST(SerialPort, IsUnavailableWithoutModemLinesOrWithoutTheDevice) {
  Pty pty;  // a real pseudo-terminal has no modem-control lines
  std::string output;
  EXPECT_EQ(runProbe({pty.slave, "1"}, {}, output), 3);
  EXPECT_EQ(output, "Inappropriate ioctl for device\n");
  Folder folder;
  std::string plainFile = folder.file("not-a-tty");
  std::ofstream(plainFile) << "x";
  for (const std::string& path : {plainFile, folder.file("ttyS9")}) {
    auto device = makeSerialDevice(path);
    EXPECT_NE(device->open(), 0) << path;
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
  FakePacing pacing;
  devices.emplace_back("log in a missing folder", makeKeyLog(folder.file("none/keys.log"), pacing));
  for (auto& [what, device] : devices) {
    EXPECT_NE(device->open(), 0) << what;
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
  int error = device->open();
  if (error == 0) error = device->write(0x2FC, 1);
  EXPECT_NE(error, 0);
  device->writeFromSignal(0x2FC, 2);  // never granted: does nothing
}

TEST(KeyLog, LogsEveryWriteAsTimePortAndByte) {
  Folder folder;
  std::string path = folder.file("keys.log");
  FakePacing pacing;
  pacing.t = 12345.000000678;
  auto log = makeKeyLog(path, pacing);
  log->open();
  log->write(0x2FC, 1);
  pacing.t += 0.25;
  log->write(0x3F, 255);
  log->writeFromSignal(0xFFFF, 0);
  pacing.t += 0.25;
  log->write(0, 42);
  // A signal's line follows every line queued, stamped when it was made.
  flushFromSignal();
  auto got = lines(readAll(path));  // read while open
  ASSERT_EQ(got.size(), 4u);
  EXPECT_EQ(got, (std::vector<std::string>{"12345.000000678 02FC 1", "12345.250000678 003F 255",
                                           "12345.500000678 0000 42", "12345.250000678 FFFF 0"}));
}

TEST(KeyLog, LeavesOutRepeatsOfTheSameByteInQuickSuccession) {
  Folder folder;
  std::string path = folder.file("keys.log");
  FakePacing pacing;
  auto log = makeKeyLog(path, pacing);
  log->open();
  for (int i = 0; i < 1000; ++i) {  // a port long dash: one rewrite every 100 us
    log->write(0x2FC, 1);
    pacing.t += 1e-4;
  }
  log->write(0x3FC, 1);  // another port keeps its own last line
  log->write(0x2FC, 2);
  log->write(0x2FC, 1);
  pacing.t += 0.0099;
  log->write(0x2FC, 1);  // within 10 ms of the last line: left out
  pacing.t += 0.0002;
  log->write(0x2FC, 1);  // a repeat after 10 ms is logged
  flushQueuedLines();
  std::vector<std::string> tails;
  for (const auto& line : lines(readAll(path))) tails.push_back(line.substr(line.find(' ')));
  EXPECT_EQ(tails, (std::vector<std::string>{" 02FC 1", " 02FC 1", " 02FC 1", " 02FC 1", " 02FC 1",
                                             " 02FC 1", " 02FC 1", " 02FC 1", " 02FC 1", " 02FC 1",
                                             " 03FC 1", " 02FC 2", " 02FC 1", " 02FC 1"}));
}

// Every line of a key log ends in a newline and reads "<seconds> <port> <byte>[ mark]".
void expectWholeLines(const std::string& text) {
  ASSERT_TRUE(text.empty() || text.back() == '\n') << "torn: ..." << text.substr(text.size() - 20);
  for (const auto& line : lines(text)) {
    std::istringstream in(line);
    double seconds = 0;
    std::string port, byte;
    EXPECT_TRUE(in >> seconds >> port >> byte && port.size() == 4) << line;
  }
}

TEST(KeyLog, AFullDiskSaysNoSpaceAndNeverTearsALine) {
  Folder folder;
  DeviceMap map;
  map.ports[0x2FC] = PortWiring{PortKind::log, folder.file("keys.log")};
  map.keyingLog = folder.file("keying.log");
  FakePacing pacing;
  PortRouter router(map, pacing);
  ASSERT_FALSE(router.write(0x2FC, 1, 2));
  pacing.t += 1;
  flushQueuedLines();
  Fault fault;
  {
    test::FullDisk disk(8, folder.file("keys.log"));  // part of the key log's next line
    // The write never waits for the disk: the line it failed to take is the next one's
    // fault.
    EXPECT_FALSE(router.write(0x2FC, 2, 2));
    flushQueuedLines();
    pacing.t += 1;
    fault = router.write(0x2FC, 1, 2);
    EXPECT_EQ(fault.kind, FaultKind::deviceUnavailable);
    EXPECT_EQ(fault.subject, "port 2FCH: log " + folder.file("keys.log"));
    EXPECT_EQ(fault.osText, "No space left on device");
    router.releaseFromSignal();  // a signal's shutdown on the full disk
    flushFromSignal();
  }
  // The keying log, on another disk's worth of room, has every line, the release's too.
  EXPECT_EQ(lines(readAll(folder.file("keys.log"))).size(), 1u);
  EXPECT_EQ(lines(readAll(folder.file("keying.log"))).size(), 4u);
  for (const char* name : {"keys.log", "keying.log"}) {
    SCOPED_TRACE(name);
    expectWholeLines(readAll(folder.file(name)));
  }
  // Room again: logging goes on after the last whole line.
  pacing.t += 1;
  ASSERT_FALSE(router.write(0x2FC, 2, 2));
  flushQueuedLines();
  EXPECT_EQ(lines(readAll(folder.file("keys.log"))).size(), 2u);
}

// The keying log is a side log: a full disk stops it with one notice, keeping its whole
// lines, and the port keys on; it stays stopped when there is room again.
TEST(KeyLog, AFullDiskStopsTheKeyingLogOnceAndKeyingGoesOn) {
  Folder folder;
  DeviceMap map;
  map.ports[0x2FC] = PortWiring{PortKind::log, folder.file("keys.log")};
  map.keyingLog = folder.file("keying.log");
  FakePacing pacing;
  std::vector<std::string> notices;
  PortRouter router(map, pacing, [&](const std::string& text) { notices.push_back(text); });
  ASSERT_FALSE(router.write(0x2FC, 1, 2));
  flushQueuedLines();
  {
    test::FullDisk disk(10, folder.file("keying.log"));  // part of the next line only
    for (uint8_t byte : {2, 1, 2}) {
      pacing.t += 1;
      EXPECT_FALSE(router.write(0x2FC, byte, 2));
    }
    flushQueuedLines();
  }
  pacing.t += 1;
  EXPECT_FALSE(router.write(0x2FC, 1, 2));
  router.releaseAll();
  EXPECT_EQ(notices, (std::vector<std::string>{"port 2FCH: log " + folder.file("keys.log"),
                                               "keying log " + folder.file("keying.log") +
                                                   " stopped: No space left on device; keying "
                                                   "goes on without it"}));
  EXPECT_EQ(lines(readAll(folder.file("keying.log"))).size(), 1u);
  expectWholeLines(readAll(folder.file("keying.log")));
  std::vector<std::string> keyed;
  for (const auto& line : lines(readAll(folder.file("keys.log"))))
    keyed.push_back(line.substr(line.find(' ') + 1));
  EXPECT_EQ(keyed,
            (std::vector<std::string>{"02FC 1", "02FC 2", "02FC 1", "02FC 2", "02FC 1", "02FC 2"}));
}

TEST(KeyLog, OnARealFullDiskEveryLineIsWhole) {
  test::TinyDisk disk;
  if (!disk.mounted) GTEST_SKIP() << disk.why;
  FakePacing pacing;
  auto log = makeKeyLog(disk.file("keys.log"), pacing);
  ASSERT_EQ(log->open(), 0);
  int error = 0;
  for (int i = 0; i < 100000 && error == 0; ++i) {
    pacing.t += 0.02;
    error = log->write(0x2FC, static_cast<uint8_t>(i % 2 + 1));
    if (i % 64 == 0) flushQueuedLines();  // the failure is told by the write after it
  }
  EXPECT_EQ(error, ENOSPC);
  const std::string text = readAll(disk.file("keys.log"));
  EXPECT_GT(text.size(), 16000u);
  expectWholeLines(text);
}

TEST(PortRouter, SendsEachAddressToItsDeviceAndLogsEveryWrite) {
  Folder folder;
  DeviceMap map;
  map.ports[0x2FC] = PortWiring{PortKind::log, folder.file("a.log")};
  map.ports[0x3FC] = PortWiring{PortKind::log, folder.file("a.log")};  // shared
  map.ports[0x378] = PortWiring{PortKind::log, folder.file("b.log")};
  map.ports[0x278] = PortWiring{PortKind::parport, folder.file("parport1")};
  map.keyingLog = folder.file("all.log");
  FakePacing pacing;
  {
    PortRouter router(map, pacing);
    EXPECT_FALSE(router.write(0x2FC, 1, 2));
    EXPECT_FALSE(router.write(0x300, 7, 2));  // nothing behind it: only the keying log sees it
    EXPECT_FALSE(router.write(0x3FC, 1, 2));
    EXPECT_FALSE(std::ifstream(folder.file("b.log")).good()) << "opened before its first write";
    Fault fault = router.write(0x278, 1, 2);
    EXPECT_EQ(fault.kind, FaultKind::deviceUnavailable);
    EXPECT_EQ(fault.subject, "port 278H: parport " + folder.file("parport1"));
    EXPECT_EQ(fault.osText, "No such file or directory");
    EXPECT_EQ(router.releaseByteOf(0x278), -1) << "never reached its device";
    // The operator changed the key-up value: 2FC is left at the new one, 3FC at the old.
    pacing.t += 1;
    EXPECT_FALSE(router.write(0x2FC, 3, 4));
    EXPECT_EQ(router.releaseByteOf(0x2FC), 4);
    EXPECT_EQ(router.releaseByteOf(0x3FC), 2);
    EXPECT_EQ(router.releaseByteOf(0x300), -1);
    router.releaseAll();
  }
  auto tail = [](const std::string& line) { return line.substr(line.find(' ')); };
  std::vector<std::string> a, all;
  for (auto& l : lines(readAll(folder.file("a.log")))) a.push_back(tail(l));
  for (auto& l : lines(readAll(folder.file("all.log")))) all.push_back(tail(l));
  EXPECT_EQ(a, (std::vector<std::string>{" 02FC 1", " 03FC 1", " 02FC 3", " 02FC 4", " 03FC 2"}));
  EXPECT_EQ(all, (std::vector<std::string>{" 02FC 1", " 0300 7", " 03FC 1", " 0278 1", " 02FC 3",
                                           " 02FC 4", " 03FC 2"}));
  EXPECT_FALSE(std::ifstream(folder.file("b.log")).good());
}

}  // namespace
}  // namespace dotward::linux_machine

namespace dotward::linux_machine {
namespace {

// The operator's log hears once of each address: what keys behind it, or that nothing
// does (the decimal address of DOTWARD.CFG written where the map wants hexadecimal).
TEST(PortRouter, TellsOfEachAddressOnItsFirstWrite) {
  Folder folder;
  DeviceMap map;
  map.ports[0x764] = PortWiring{PortKind::log, folder.file("k.log")};
  map.ports[0x278] = PortWiring{PortKind::parport, folder.file("parport1")};
  FakePacing pacing;
  std::vector<std::string> told;
  PortRouter router(map, pacing, [&](const std::string& text) { told.push_back(text); });
  for (int i = 0; i < 3; ++i) {
    EXPECT_FALSE(router.write(0x2FC, 1, 2));
    EXPECT_FALSE(router.write(0x764, 1, 2));
  }
  EXPECT_FALSE(router.write(0x3FC, 2, 2));
  EXPECT_TRUE(router.write(0x278, 1, 2));  // a device that does not open: its fault, no notice
  EXPECT_EQ(told, (std::vector<std::string>{
                      "port 2FCH has no device: nothing will be keyed; DOTWARD.DEV addresses "
                      "are hexadecimal",
                      "port 764H: log " + folder.file("k.log"),
                      "port 3FCH has no device: nothing will be keyed; DOTWARD.DEV addresses "
                      "are hexadecimal"}));
  router.releaseAll();
}

}  // namespace
}  // namespace dotward::linux_machine

namespace dotward::linux_machine {
namespace {

// "<seconds> <port> <byte>" with the seconds from 1000 in milliseconds, for reading.
std::vector<std::string> timedLines(const std::string& path) {
  std::vector<std::string> out;
  for (const auto& line : lines(readAll(path))) {
    const double t = std::stod(line.substr(0, line.find(' ')));
    char ms[32];
    std::snprintf(ms, sizeof ms, "%.0f", (t - 1000) * 1000);
    out.push_back(ms + line.substr(line.find(' ')));
  }
  return out;
}

// The PTT line on the key's own log, as a serial port's RTS beside its DTR key would be:
// raised the lead before the first key-down (which waits for it, and the paced schedule
// is told), kept through gaps shorter than the tail, dropped the tail after the last
// key-up (a dialog too), and dropped after the end byte at the end.
TEST(PortRouter, RaisesThePttLineTheLeadBeforeTheKeyAndDropsItTheTailAfter) {
  Folder folder;
  DeviceMap map;
  const std::string keys = folder.file("keys.log"), all = folder.file("all.log");
  map.ports[0x3FC] = PortWiring{PortKind::log, keys};
  map.ports[0x3FC].end = 0;
  map.keyingLog = all;
  map.ptt.enabled = true;
  map.ptt.line = PortWiring{PortKind::log, keys};
  map.ptt.mask = 1;
  map.ptt.leadMs = 50;
  map.ptt.tailMs = 500;
  FakePacing pacing;
  std::vector<double> leads;
  {
    PortRouter router(map, pacing);
    router.onLead([&](double s) { leads.push_back(s); });
    auto at = [&](double ms) { pacing.t = 1000 + ms / 1000; };
    at(0);
    EXPECT_FALSE(router.write(0x3FC, 2, 2));  // key-up: no PTT
    at(100);
    EXPECT_FALSE(router.write(0x3FC, 1, 2));  // PTT at 100, the key at 150
    at(250);
    EXPECT_FALSE(router.write(0x3FC, 2, 2));
    at(700);
    router.dropPttIfDue();                    // 450 ms up: not yet
    EXPECT_FALSE(router.write(0x3FC, 1, 2));  // still on: no lead
    at(800);
    EXPECT_FALSE(router.write(0x3FC, 2, 2));
    router.dropPtt();  // a dialog while the key is up: the tail still runs
    at(1299);
    router.dropPttIfDue();
    at(1300);
    router.dropPttIfDue();  // the tail after the last key-up
    at(1400);
    EXPECT_FALSE(router.write(0x3FC, 1, 2));  // raised again, key at 1450
    router.dropPtt();                         // the key is down: the line stays
    at(1500);
    EXPECT_FALSE(router.write(0x3FC, 2, 2));
    at(1999);
    router.dropPttIfDue();
    at(2000);
    router.dropPttIfDue();  // the tail is over
    at(2500);
    EXPECT_FALSE(router.write(0x3FC, 1, 2));
    at(2600);
    router.releaseAll();  // the end byte with the line still on, then the line off
  }
  const std::vector<std::string> expected = {
      "0 03FC 2",   "100 PTT 1",  "150 03FC 1",  "250 03FC 2",  "700 03FC 1",
      "800 03FC 2", "1300 PTT 0", "1400 PTT 1",  "1450 03FC 1", "1500 03FC 2",
      "2000 PTT 0", "2500 PTT 1", "2550 03FC 1", "2600 03FC 0", "2600 PTT 0"};
  EXPECT_EQ(timedLines(keys), expected);
  EXPECT_EQ(timedLines(all), expected);
  EXPECT_EQ(leads, (std::vector<double>{0.05, 0.05, 0.05}));
}

// A signal's shutdown drops a line that is on, and writes nothing more to one that is off.
TEST(PortRouter, ASignalDropsThePttLineOnlyWhenItIsOn) {
  struct Case {
    const char* what;
    std::function<void(PortRouter&, FakePacing&)> before;
    std::vector<std::string> end;  // the last lines of the log
  };
  const Case cases[] = {
      {"on", [](PortRouter&, FakePacing&) {}, {"PTT 1", "03FC 1", "03FC 2", "03FC 2", "PTT 0"}},
      {"dropped after the tail",
       [](PortRouter& r, FakePacing& p) {
         p.t += 1;
         r.dropPttIfDue();
       },
       {"PTT 1", "03FC 1", "03FC 2", "PTT 0", "03FC 2"}},
      {"dropped for a dialog after the tail",
       [](PortRouter& r, FakePacing& p) {
         p.t += 1;
         r.dropPtt();
       },
       {"PTT 1", "03FC 1", "03FC 2", "PTT 0", "03FC 2"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Folder folder;
    DeviceMap map;
    const std::string keys = folder.file("keys.log");
    map.ports[0x3FC] = PortWiring{PortKind::log, keys};
    map.ptt.enabled = true;
    map.ptt.line = PortWiring{PortKind::log, keys};
    map.ptt.leadMs = 0;
    map.ptt.tailMs = 500;
    FakePacing pacing;
    PortRouter router(map, pacing);
    EXPECT_FALSE(router.write(0x3FC, 1, 2));
    EXPECT_FALSE(router.write(0x3FC, 2, 2));
    c.before(router, pacing);
    router.releaseFromSignal();
    flushFromSignal();
    std::vector<std::string> tails;
    for (const auto& line : lines(readAll(keys))) tails.push_back(line.substr(line.find(' ') + 1));
    EXPECT_EQ(tails, c.end);
  }
}

// Tones handed ahead of hearing them (a sound card's queue): the rise is left to the timer
// at the first tone's start, tones within the tail keep the line, one after a longer gap
// has the line dropped at the tail and raised again 100 ms later at the earliest (that
// tone held back to the lead after it), and a dialog drops it once the last tone is heard.
TEST(PortRouter, RaisesThePttLineOnTimeForTonesHandedAheadOfHearingThem) {
  Folder folder;
  DeviceMap map;
  const std::string ptt = folder.file("ptt.log");
  map.ptt.enabled = true;
  map.ptt.line = PortWiring{PortKind::log, ptt};
  map.ptt.mask = 1;
  map.ptt.leadMs = 50;
  map.ptt.tailMs = 300;
  FakePacing pacing;
  PortRouter router(map, pacing);
  auto at = [&](double ms) { pacing.t = 1000 + ms / 1000; };
  auto ms = [](double t) { return (t - 1000) * 1000; };
  double begins = 0;
  at(0);
  EXPECT_FALSE(router.pttForTone(1000.3, 0.06, true, begins));  // heard from 300 ms
  EXPECT_NEAR(ms(begins), 350, 1e-6);                           // the lead after the rise
  EXPECT_NEAR(ms(router.pttDueAt()), 300, 1e-6);
  at(299);
  router.dropPttIfDue();
  EXPECT_EQ(readAll(ptt), "") << "raised early";
  at(300);
  router.dropPttIfDue();
  at(360);
  EXPECT_FALSE(router.pttForTone(1000.53, 0.06, true, begins));  // 120 ms after: kept
  EXPECT_NEAR(ms(begins), 530, 1e-6);
  // 350 ms after the tail's end (590 + 300): dropped at 890, up again at 990, heard at 1040.
  EXPECT_FALSE(router.pttForTone(1000.94, 0.06, true, begins));
  EXPECT_NEAR(ms(begins), 1040, 1e-6);
  for (double t : {890.0, 990.0}) {
    at(t);
    router.dropPttIfDue();
  }
  at(1000);
  router.dropPtt();  // a dialog: once the tone has been heard, the tail not waited
  at(1100);
  router.dropPttIfDue();
  router.releaseAll();
  EXPECT_EQ(timedLines(ptt),
            (std::vector<std::string>{"300 PTT 1", "890 PTT 0", "990 PTT 1", "1100 PTT 0"}));
}

// The thread drops the line on time while nothing is written, on the real clock.
TEST(PortRouter, DropsThePttLineOnTimeWhileNothingIsWritten) {
  Folder folder;
  DeviceMap map;
  const std::string keys = folder.file("keys.log");
  map.ports[0x3FC] = PortWiring{PortKind::log, keys};
  map.ptt.enabled = true;
  map.ptt.line = PortWiring{PortKind::log, keys};
  map.ptt.mask = 1;
  map.ptt.leadMs = 0;
  map.ptt.tailMs = 20;
  PortRouter router(map, monotonicPacing());
  router.dropPttOnTime();
  EXPECT_FALSE(router.write(0x3FC, 1, 2));
  EXPECT_FALSE(router.write(0x3FC, 2, 2));
  for (int i = 0; i < 5000 && lines(readAll(keys)).size() < 4; ++i) usleep(2000);
  router.releaseAll();
  std::vector<std::string> tails;
  for (const auto& line : lines(readAll(keys))) tails.push_back(line.substr(line.find(' ') + 1));
  EXPECT_EQ(tails, (std::vector<std::string>{"PTT 1", "03FC 1", "03FC 2", "PTT 0", "03FC 2"}));
}

// A device another keyer holds is refused at its open, untouched, with the holder named; a
// file this keyer writes from two places (a port's key log that is also the keying log)
// is no conflict.
TEST(PortRouter, RefusesADeviceAnotherKeyerHoldsAndNamesIt) {
  Folder folder;
  const std::string held = folder.file("held.log");
  int ready[2], done[2];
  ASSERT_EQ(::pipe(ready), 0);
  ASSERT_EQ(::pipe(done), 0);
  const pid_t other = ::fork();
  if (other == 0) {
    char c = lockExclusively(::open(held.c_str(), O_WRONLY | O_CREAT, 0644)) == 0;
    if (::write(ready[1], &c, 1) != 1 || ::read(done[0], &c, 1) < 0) _exit(1);
    _exit(0);
  }
  char c = 0;
  ASSERT_EQ(::read(ready[0], &c, 1), 1);
  ASSERT_EQ(c, 1);
  std::string comm;
  std::getline(std::ifstream("/proc/" + std::to_string(other) + "/comm"), comm);

  DeviceMap map;
  map.ports[0x2FC] = PortWiring{PortKind::log, held};
  map.ports[0x378] = PortWiring{PortKind::log, folder.file("own.log")};
  map.keyingLog = folder.file("own.log");
  FakePacing pacing;
  PortRouter router(map, pacing);
  EXPECT_FALSE(router.write(0x378, 1, 2));
  const Fault fault = router.write(0x2FC, 1, 2);
  EXPECT_EQ(fault.kind, FaultKind::deviceUnavailable);
  EXPECT_EQ(fault.subject, "port 2FCH: log " + held);
  EXPECT_EQ(fault.osText, "in use by " + comm + " " + std::to_string(other));
  EXPECT_EQ(router.releaseByteOf(0x2FC), -1) << "never reached its device";
  router.releaseAll();
  EXPECT_EQ(readAll(held), "");
  EXPECT_EQ(lines(readAll(folder.file("own.log"))).size(), 5u) << readAll(folder.file("own.log"));
  EXPECT_EQ(::write(done[1], &c, 1), 1);
  ::waitpid(other, nullptr, 0);
  for (int fd : {ready[0], ready[1], done[0], done[1]}) ::close(fd);
}

}  // namespace
}  // namespace dotward::linux_machine
