#include "platform/linux/run/device_wait.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <filesystem>
#include <thread>

#include "platform/linux/ports/port_router.h"
#include "platform/linux/run/wiring_probe.h"
#include "support/folder.h"

namespace dotward::linux_machine {
namespace {

using test::Folder;

// A hidraw device as sysfs shows it, with its HID id ("00000D8C:0000000C").
void addHidraw(const Folder& sysfs, int n, const std::string& id) {
  const std::string folder = "class/hidraw/hidraw" + std::to_string(n) + "/device";
  std::filesystem::create_directories(sysfs.file(folder));
  sysfs.write(folder + "/uevent", "HID_ID=0003:" + id + "\n");
}

// What the map names is missing only while nothing with the name is there: several
// CM108s, or a name no wait can mend, are left to start-up to refuse.
TEST(DeviceWait, ANamedDeviceIsMissingOnlyWhileNothingCarriesIt) {
  Folder none, keyboard, one, two;
  addHidraw(keyboard, 2, "0000046D:0000C52B");
  addHidraw(one, 3, "00000D8C:0000000C");
  addHidraw(two, 3, "00000D8C:0000000C");
  addHidraw(two, 4, "00000D8C:0000013A");
  struct Case {
    const Folder& sysfs;
    PortWiring port;
    std::string why;
  };
  const PortWiring automatic{PortKind::cm108, "auto", 3};
  const Case cases[] = {
      {none, automatic, "no CM108-family device is present"},
      {keyboard, automatic, "no CM108-family device is present"},
      {one, automatic, ""},
      {two, automatic, ""},
      {none, {PortKind::cm108, none.file("hidraw7"), 3}, "No such file or directory"},
  };
  for (const Case& c : cases) {
    NeededDevice device{"it", c.port};
    EXPECT_EQ(deviceMissing(device, c.sysfs.path), c.why) << c.port.device << " " << c.why;
  }
  // A machine with no GPIO chip at all (a Pi's driver not loaded yet) carries no name.
  if (!std::filesystem::exists("/dev/gpiochip0")) {
    PortWiring named{PortKind::gpio, "", 0};
    named.lineName = "GPIO17";
    EXPECT_EQ(deviceMissing({"it", named}), "no GPIO line is named \"GPIO17\"");
  }
  // Start-up leaves what it waits for unresolved, and still refuses the rest.
  const auto waited = [](const PortWiring&) { return true; };
  DeviceMap map;
  map.ports.clear();
  map.ports[0x2FC] = automatic;
  EXPECT_EQ(findNamedDevices(map, none.path, waited), "");
  EXPECT_EQ(map.ports[0x2FC].identity(), "cm108:auto");
  EXPECT_EQ(findNamedDevices(map, none.path),
            "port 2FCH: cm108:auto: no CM108-family device is present");
  map.ports[0x2FC] = automatic;
  EXPECT_EQ(findNamedDevices(map, two.path, waited),
            "port 2FCH: cm108:auto: several CM108-family devices (/dev/hidraw3, /dev/hidraw4); "
            "name one: cm108:/dev/hidrawN");
  map.ports[0x2FC] = {PortKind::cm108, "/dev/hidraw2", 3};
  EXPECT_EQ(findNamedDevices(map, keyboard.path, waited),
            "port 2FCH: cm108:/dev/hidraw2: /dev/hidraw2 is not a CM108-family device "
            "(046d:c52b)");
}

TEST(DeviceWait, OnlyAnAbsentNodeIsMissing) {
  Folder folder;
  folder.write("plain", "x");
  struct Case {
    PortWiring port;
    std::string why;
  };
  const Case cases[] = {
      {{PortKind::serial, folder.file("ttyUSB7")}, "No such file or directory"},
      {{PortKind::serial, folder.file("none/ttyUSB7")}, "No such file or directory"},
      {{PortKind::parport, folder.file("parport3")}, "No such file or directory"},
      {{PortKind::gpio, folder.file("gpiochip9")}, "No such file or directory"},
      // There, though keying will refuse it: the open says why, no wait would help.
      {{PortKind::serial, folder.file("plain")}, ""},
      {{PortKind::serial, folder.file("plain/x")}, ""},
      {{PortKind::log, folder.file("none/keys.log")}, ""},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(deviceMissing({"it", c.port}), c.why) << c.port.device;
  }
}

// A node with no driver behind it (a stale mknod of a ttyUSB's numbers, a driver that
// failed to load) opens with "No such device or address": it is waited for like a missing
// one, and a driver that registers the number ends the wait. mknod needs root.
TEST(DeviceWait, ANodeWithNoDriverBehindItIsWaitedFor) {
  if (::geteuid() != 0) GTEST_SKIP() << "mknod needs root";
  Folder folder, sysfs;
  const std::string tty = folder.file("ttyUSB250");
  ASSERT_EQ(::mknod(tty.c_str(), S_IFCHR | 0600, makedev(188, 250)), 0);
  const std::vector<NeededDevice> needed = {{"serial " + tty, {PortKind::serial, tty}}};
  // The machine's own sysfs: nothing has 188:250 (a ttyUSB250 would be the 251st adapter).
  EXPECT_EQ(deviceMissing(needed[0]), "No such device or address");
  // --check says so of the node, and then that the keyer waits for it.
  const Probe probe = probePort(needed[0].port, 0x2FC, {});
  EXPECT_FALSE(probe.usable);
  EXPECT_NE(probe.text.find("no device behind its numbers (No such device or address)"),
            std::string::npos)
      << probe.text;
  // A node whose number a driver has is there, and so is every node where sysfs shows none.
  EXPECT_EQ(deviceMissing({"null", {PortKind::serial, "/dev/null"}}), "");
  EXPECT_EQ(deviceMissing(needed[0], sysfs.file("none")), "");
  std::filesystem::create_directories(sysfs.file("dev/char"));
  EXPECT_EQ(deviceMissing(needed[0], sysfs.path), "No such device or address");
  std::thread load([&] {
    ::usleep(300000);
    std::filesystem::create_directories(sysfs.file("dev/char/188:250"));
  });
  std::vector<std::string> said;
  waitForDevices(
      needed, [&](const std::string& line) { said.push_back(line); }, [] {}, sysfs.path);
  load.join();
  EXPECT_EQ(said,
            (std::vector<std::string>{"waiting for serial " + tty + ": No such device or address",
                                      "there now: serial " + tty + "; starting"}));
}

// A node that appears (a USB adapter plugged in) ends the wait, which says so once as it
// starts and once as it ends, and pings the watchdog meanwhile.
TEST(DeviceWait, WaitsForANodeToAppearAndSaysSoTwice) {
  Folder folder;
  const std::string tty = folder.file("ttyUSB7");
  const std::vector<NeededDevice> needed = {
      {"serial " + tty + " (port 2FCH)", {PortKind::serial, tty}},
      {"log", {PortKind::log, folder.file("k.log")}}};
  ASSERT_EQ(missingDevices(needed),
            std::vector<std::string>{"serial " + tty + " (port 2FCH): No such file or directory"});
  std::thread plug([&] {
    ::usleep(300000);
    ASSERT_EQ(::symlink("/dev/null", tty.c_str()), 0);
  });
  std::vector<std::string> said;
  int pings = 0;
  waitForDevices(
      needed, [&](const std::string& line) { said.push_back(line); }, [&] { ++pings; });
  plug.join();
  EXPECT_EQ(said, (std::vector<std::string>{
                      "waiting for serial " + tty + " (port 2FCH): No such file or directory",
                      "there now: serial " + tty + " (port 2FCH); starting"}));
  EXPECT_GE(pings, 1);
  EXPECT_TRUE(missingDevices(needed).empty());
}

// A USB sound interface plugged in late: cm108:auto waits until sysfs shows one, then
// starts (the node itself is given its moment to appear).
TEST(DeviceWait, WaitsForACm108ToBePluggedIn) {
  Folder sysfs;
  const std::vector<NeededDevice> needed = {
      {"the PTT line cm108 auto", {PortKind::cm108, "auto", 3}}};
  std::thread plug([&] {
    ::usleep(300000);
    addHidraw(sysfs, 5, "00000D8C:00000012");
  });
  std::vector<std::string> said;
  waitForDevices(
      needed, [&](const std::string& line) { said.push_back(line); }, [] {}, sysfs.path);
  plug.join();
  EXPECT_EQ(said, (std::vector<std::string>{
                      "waiting for the PTT line cm108 auto: no CM108-family device is present",
                      "there now: the PTT line cm108 auto; starting"}));
}

// Under a service, a driver that registers while it waits (a USB serial adapter's, loaded
// at its plug-in) ends the wait: the service's device list, fixed at its start, denies the
// node that comes with it until it is started again.
TEST(DeviceWait, ADriverThatComesEndsAServicesWait) {
  Folder folder;
  const std::string devices = folder.file("devices");
  const std::string before =
      "Character devices:\n  1 mem\n  4 tty\n  4 ttyS\n\nBlock devices:\n  8 sd\n";
  folder.write("devices", before);
  EXPECT_EQ(charDriverGroups(devices), (std::vector<std::string>{"mem", "tty", "ttyS"}));
  EXPECT_TRUE(charDriverGroups(folder.file("none")).empty());
  const std::string tty = folder.file("ttyUSB0");
  const std::vector<NeededDevice> needed = {
      {"serial " + tty + " (port 2FCH)", {PortKind::serial, tty}}};
  std::thread load([&] {
    ::usleep(300000);
    folder.write("devices.new",
                 "Character devices:\n  1 mem\n  4 tty\n  4 ttyS\n188 ttyUSB\n"
                 "\nBlock devices:\n  8 sd\n259 blkext\n");
    std::filesystem::rename(folder.file("devices.new"), devices);  // read whole or not at all
  });
  std::vector<std::string> said;
  const std::string driver = waitForDevices(
      needed, [&](const std::string& line) { said.push_back(line); }, [] {}, "/sys", devices);
  load.join();
  EXPECT_EQ(driver, "ttyUSB");
  ASSERT_EQ(said.size(), 2u);
  EXPECT_EQ(said[1],
            "a driver came while waiting (ttyUSB), whose devices the service reaches only once "
            "started again");
}

}  // namespace
}  // namespace dotward::linux_machine
