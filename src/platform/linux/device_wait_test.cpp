#include "platform/linux/device_wait.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <thread>

#include "support/folder.h"

namespace dotward::linux_machine {
namespace {

using test::Folder;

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

}  // namespace
}  // namespace dotward::linux_machine
