/*
 * Checks the CM108 key line without a sound chip: the report bytes, the USB id filter, and the
 * choice of a hidraw node. The report goes through a socket pair in place of a device node, and
 * the searches run on a small sysfs tree that Sysfs builds in a folder. Each test that searches
 * sets up its devices and cards first, then compares the chosen node and the exact message text.
 */
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "platform/linux/ports/key_device.h"
#include "platform/linux/ports/port_router.h"
#include "support/folder.h"

namespace dotward::linux_machine {
namespace {

using test::Folder;

// Bytes 0 and 4 become "00 04"; the four chars of the buffer hold a space, two digits and the
// terminator.
std::string hex(const uint8_t* bytes, size_t n) {
  std::string out;
  char two[4];
  for (size_t i = 0; i < n; ++i) {
    std::snprintf(two, sizeof two, "%s%02x", i ? " " : "", bytes[i]);
    out += two;
  }
  return out;
}

// Report number, OR0, then data before direction: the "low" of swapped bytes would leave
// the pin an undriven input.
TEST(Cm108, TheReportDrivesThePinWithDataBeforeDirection) {
  // GPIO numbers start at 1, so GPIO 3 is bit 2 (04) and GPIO 8 is bit 7 (80). A low level clears
  // only the data byte; the direction byte keeps the pin's bit.
  struct Case {
    unsigned gpio;
    bool high;
    const char* bytes;
  } cases[] = {
      {3, true, "00 00 04 04 00"},  {3, false, "00 00 00 04 00"}, {1, true, "00 00 01 01 00"},
      {4, false, "00 00 00 08 00"}, {8, true, "00 00 80 80 00"},
  };
  for (const Case& c : cases) {
    uint8_t report[cm108ReportSize];
    cm108Report(report, c.gpio, c.high);
    EXPECT_EQ(hex(report, sizeof report), c.bytes) << "GPIO" << c.gpio << " " << c.high;
  }
  // What a descriptor gets: the whole report in one write.
  int pair[2];
  // SOCK_SEQPACKET keeps message boundaries, so a report split over two writes would make the read
  // below return fewer than 5 bytes.
  ASSERT_EQ(socketpair(AF_UNIX, SOCK_SEQPACKET, 0, pair), 0);
  ASSERT_EQ(setCm108Line(pair[0], 3, 1), 0);
  // Larger than the report, so that extra bytes would show in the count.
  uint8_t got[16];
  ASSERT_EQ(read(pair[1], got, sizeof got), 5);
  EXPECT_EQ(hex(got, 5), "00 00 04 04 00");
  close(pair[0]);
  close(pair[1]);
}

// The ids include both ends of the range 0008 to 000f, and 0007 lies just below it. The last check
// uses a product id that is in the range, so only the vendor can reject it.
TEST(Cm108, KnowsTheFamilyByItsUsbId) {
  for (uint16_t product : {0x0008, 0x000c, 0x000f, 0x0012, 0x0013, 0x0139, 0x013a, 0x013c})
    EXPECT_TRUE(isCm108Family(0x0d8c, product)) << product;
  EXPECT_FALSE(isCm108Family(0x0d8c, 0x0014));  // another C-Media chip
  EXPECT_FALSE(isCm108Family(0x0d8c, 0x0007));
  EXPECT_FALSE(isCm108Family(0x046d, 0x000c));  // another vendor
}

// A sysfs tree as the kernel lays out a USB sound interface: its audio interface (the sound
// card's device) and its HID interface (the hidraw node's parent) on one USB device.
struct Sysfs {
  // Must stay declared before root, which is initialised from its path.
  Folder folder;
  std::string root = folder.path;
  void dir(const std::string& path) { std::filesystem::create_directories(root + "/" + path); }
  void link(const std::string& from, const std::string& to) {
    std::filesystem::create_directory_symlink(root + "/" + to, root + "/" + from);
  }
  // A USB sound interface on USB device `usb` (empty: a HID device on no USB device).
  void hidraw(int n, const std::string& usb, const char* id) {
    // The HID folder lies two levels below the USB device, as in
    // devices/usb1/1-1/1-1:1.3/0003:00000D8C:0000000C.0000; listCm108 climbs two parents from it
    // to get usbDevice.
    const std::string hid = (usb.empty() ? "devices/virtual/misc/uhid" : usb + "/1-1:1.3") +
                            "/0003:" + std::string(id) + ".000" + std::to_string(n);
    dir(hid);
    dir("class/hidraw");
    // HID_ID is on the second line, so the reader has to search for it.
    folder.write(hid.substr(0) + "/uevent",
                 "DRIVER=hid-generic\nHID_ID=0003:" + std::string(id) + "\nHID_NAME=x\n");
    // The link is created inside this folder, so the folder has to exist first.
    dir("class/hidraw/hidraw" + std::to_string(n));
    link("class/hidraw/hidraw" + std::to_string(n) + "/device", hid);
  }
  // The card's device link ends one level below the USB device, so one parent up gives the same
  // path that a hidraw node reaches in two. That equality is what pairs a card with its HID
  // interface.
  void card(int n, const std::string& usb, const std::string& id) {
    dir(usb + "/1-1:1.0");
    dir("class/sound/card" + std::to_string(n));
    folder.write("class/sound/card" + std::to_string(n) + "/id", id + "\n");
    link("class/sound/card" + std::to_string(n) + "/device", usb + "/1-1:1.0");
  }
};

TEST(Cm108, AutoTakesTheSpeakersCardElseTheOnlyOne) {
  Sysfs sys;
  sys.hidraw(0, "devices/usb1/1-1", "00000D8C:0000000C");
  sys.hidraw(1, "devices/usb1/1-2", "00000D8C:0000013A");
  sys.hidraw(2, "devices/usb1/1-3", "0000046D:0000C52B");  // a keyboard: never taken
  sys.card(0, "devices/pci0/sound", "PCH");
  sys.card(1, "devices/usb1/1-1", "Set");
  sys.card(2, "devices/usb1/1-2", "Device");
  const auto found = listCm108(sys.root);
  // Three nodes exist, but the one with vendor 046d is filtered out. The list is sorted by node,
  // so found[1] below is hidraw1 whatever order the directory is read in.
  ASSERT_EQ(found.size(), 2u);
  // Cards are named by number, by CARD= and by bare id. "Set" matches the id file of card 1, which
  // is on usb1/1-1 and so leads to hidraw0. Card 0 shares no USB device with a hidraw node, and an
  // empty name gives no card; with two candidates left, both end in the request to name one.
  struct Case {
    const char* pcm;
    const char* node;
    const char* how;
  } cases[] = {
      {"hw:2,0", "/dev/hidraw1", "the HID interface of the speaker's sound card 2"},
      {"plughw:CARD=Set,DEV=0", "/dev/hidraw0", "the HID interface of the speaker's sound card 1"},
      {"sysdefault:Device", "/dev/hidraw1", "the HID interface of the speaker's sound card 2"},
      {"hw:0", "",
       "several CM108-family devices (/dev/hidraw0, /dev/hidraw1); name one: "
       "cm108:/dev/hidrawN"},
      {"", "",
       "several CM108-family devices (/dev/hidraw0, /dev/hidraw1); name one: "
       "cm108:/dev/hidrawN"},
  };
  for (const Case& c : cases) {
    std::string node;
    EXPECT_EQ(chooseCm108(found, c.pcm, sys.root, node), c.how) << c.pcm;
    EXPECT_EQ(node, c.node) << c.pcm;
  }
  std::string node;
  // "default" has no colon and so names no card; the single candidate is taken instead.
  EXPECT_EQ(chooseCm108({found[1]}, "default", sys.root, node),
            "the only CM108-family device present, 0d8c:013a");
  EXPECT_EQ(node, "/dev/hidraw1");
  // node still holds the result of the call before, so the check after this one shows that it is
  // cleared when nothing is found.
  EXPECT_EQ(chooseCm108({}, "hw:1", sys.root, node), "");
  EXPECT_EQ(node, "");
}

TEST(Cm108, TheMapsDevicesAreFoundBeforeAnythingOpens) {
  Sysfs sys;
  sys.hidraw(3, "", "00000D8C:0000000C");  // a uhid device: on no USB device
  sys.hidraw(4, "devices/usb1/1-3", "0000046D:0000C52B");
  // Only hidraw3 has a family id, so auto settles on it, and the description then shows the node
  // and the reason. A named node that is absent from the tree passes here, while one present with
  // a foreign id is refused.
  struct Case {
    PortKind kind;
    const char* device;
    const char* problem;  // "" or the start-up's refusal
    const char* described;
  } cases[] = {
      {PortKind::cm108, "auto", "",
       "cm108 /dev/hidraw3:3 (auto: the only CM108-family device present, 0d8c:000c)"},
      {PortKind::cm108, "/dev/hidraw3", "", "cm108 /dev/hidraw3:3"},
      {PortKind::cm108, "/dev/hidraw9", "", "cm108 /dev/hidraw9:3"},  // said when it opens
      {PortKind::cm108, "/dev/hidraw4",
       "port 2FCH: cm108:/dev/hidraw4: /dev/hidraw4 is not a CM108-family device (046d:c52b)",
       "cm108 /dev/hidraw4:3"},
  };
  for (const Case& c : cases) {
    DeviceMap map;
    // Leaves the port under test as the only one in the map.
    map.ports.clear();
    map.ports[0x2FC] = PortWiring{c.kind, c.device, 3};
    EXPECT_EQ(findNamedDevices(map, sys.root), c.problem) << c.device;
    EXPECT_EQ(map.ports[0x2FC].describe(), c.described) << c.device;
  }
  // An empty tree, without even class/hidraw: the outcome is a message that names the PTT line
  // instead of a port.
  Sysfs none;
  DeviceMap map;
  map.ports.clear();
  map.ptt.enabled = true;
  map.ptt.line = PortWiring{PortKind::cm108, "auto", 3};
  EXPECT_EQ(findNamedDevices(map, none.root),
            "PTT line: cm108:auto: no CM108-family device is present");
}

}  // namespace
}  // namespace dotward::linux_machine
