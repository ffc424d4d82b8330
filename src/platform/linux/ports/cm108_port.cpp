// One GPIO pin of a C-Media CM108/CM119-family USB sound chip as the key, through the
// kernel's hidraw node of the chip's HID interface, as USB sound interfaces wire their PTT.
//
// The chip has no write mask: each output report sets every pin's level (OR1) and direction
// (OR2), so the pin is written as an output with the others left inputs. usbhid sends the
// report as a SET_REPORT control transfer without the leading report number; a report that
// is not the whole 5 bytes fails. The node's USB id is checked (HIDIOCGRAWINFO) before
// anything is written to it. sysfs, read without opening the root-only nodes, finds the
// interface of a sound card and the CM108-family devices present.
#include <fcntl.h>
#include <linux/hidraw.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "platform/linux/os/exclusive_lock.h"
#include "platform/linux/ports/key_device.h"

namespace dotward::linux_machine {

namespace fs = std::filesystem;

void cm108Report(uint8_t* out, unsigned gpio, bool high) {
  const uint8_t pin = static_cast<uint8_t>(1u << ((gpio - 1) & 7));
  out[0] = 0;               // report number: the chip's reports have none
  out[1] = 0;               // OR0: bits 7:6 = 00, a GPIO write
  out[2] = high ? pin : 0;  // OR1: the pins' levels
  out[3] = pin;             // OR2: the pins driven (1 = output)
  out[4] = 0;               // OR3: SPDIF category
}

int setCm108Line(int fd, unsigned gpio, int value) {
  uint8_t report[cm108ReportSize];
  cm108Report(report, gpio, value != 0);
  const ssize_t n = ::write(fd, report, sizeof report);
  if (n == static_cast<ssize_t>(sizeof report)) return 0;
  if (n >= 0) errno = EIO;
  return -1;
}

int getCm108Line(int fd, unsigned gpio) {
  // Report number 0, then IR0 (buttons) and IR1, the pins' levels.
  uint8_t report[cm108ReportSize] = {};
  if (ioctl(fd, HIDIOCGINPUT(sizeof report), report) < 3) return -1;
  return (report[2] >> ((gpio - 1) & 7)) & 1;
}

bool isCm108Family(uint16_t vendor, uint16_t product) {
  if (vendor != 0x0d8c) return false;
  // CM108, CM109, CM119 (0008-000f, set by the MSEL and MODE pins), CM108B, CM119B, CM108AH,
  // CM119A, and the CM108AH's other id seen on interfaces.
  return (product >= 0x0008 && product <= 0x000f) || product == 0x0012 || product == 0x0013 ||
         product == 0x0139 || product == 0x013a || product == 0x013c;
}

namespace {

// "0003:00000D8C:0000000C" from a HID device's uevent: bus, vendor, product.
bool hidId(const fs::path& device, unsigned& bus, unsigned& vendor, unsigned& product) {
  std::ifstream in(device / "uevent");
  std::string line;
  while (std::getline(in, line))
    if (line.rfind("HID_ID=", 0) == 0)
      return std::sscanf(line.c_str() + 7, "%x:%x:%x", &bus, &vendor, &product) == 3;
  return false;
}

std::string realPath(const fs::path& path) {
  std::error_code error;
  const fs::path real = fs::canonical(path, error);
  return error ? "" : real.string();
}

// The ALSA card an output names ("hw:1,0", "plughw:CARD=Set,DEV=0", "sysdefault:Set"): its
// number, or -1 when the name gives none (the default device).
int alsaCard(const std::string& pcm, const fs::path& sysfs) {
  const size_t colon = pcm.find(':');
  if (colon == std::string::npos) return -1;
  std::string card = pcm.substr(colon + 1);
  for (size_t start = 0; start < card.size();) {
    const size_t comma = card.find(',', start);
    const std::string arg = card.substr(start, comma - start);
    if (arg.rfind("CARD=", 0) == 0 || arg.find('=') == std::string::npos) {
      card = arg.rfind("CARD=", 0) == 0 ? arg.substr(5) : arg;
      break;
    }
    start = comma == std::string::npos ? card.size() : comma + 1;
  }
  if (!card.empty() && card.find_first_not_of("0123456789") == std::string::npos)
    return std::atoi(card.c_str());
  std::error_code error;
  for (const auto& entry : fs::directory_iterator(sysfs / "class/sound", error)) {
    const std::string name = entry.path().filename().string();
    if (name.rfind("card", 0) != 0) continue;
    std::ifstream in(entry.path() / "id");
    std::string id;
    if (std::getline(in, id) && id == card) return std::atoi(name.c_str() + 4);
  }
  return -1;
}

}  // namespace

std::vector<Cm108Found> listCm108(const std::string& sysfsRoot) {
  std::vector<Cm108Found> found;
  std::error_code error;
  const fs::path sysfs = sysfsRoot;
  for (const auto& entry : fs::directory_iterator(sysfs / "class/hidraw", error)) {
    unsigned bus, vendor, product;
    if (!hidId(entry.path() / "device", bus, vendor, product)) continue;
    if (!isCm108Family(static_cast<uint16_t>(vendor), static_cast<uint16_t>(product))) continue;
    Cm108Found one;
    one.node = "/dev/" + entry.path().filename().string();
    one.vendor = static_cast<uint16_t>(vendor);
    one.product = static_cast<uint16_t>(product);
    // hidrawN/device is the HID device, below the USB interface, below the USB device.
    const std::string hid = realPath(entry.path() / "device");
    if (!hid.empty()) one.usbDevice = fs::path(hid).parent_path().parent_path().string();
    found.push_back(one);
  }
  std::sort(found.begin(), found.end(), [](const Cm108Found& a, const Cm108Found& b) {
    return a.node.size() != b.node.size() ? a.node.size() < b.node.size() : a.node < b.node;
  });
  return found;
}

std::string chooseCm108(const std::vector<Cm108Found>& found, const std::string& pcm,
                        const std::string& sysfsRoot, std::string& node) {
  const fs::path sysfs = sysfsRoot;
  node.clear();
  const int card = pcm.empty() ? -1 : alsaCard(pcm, sysfs);
  if (card >= 0) {
    // The sound card's device is its USB interface; the HID interface is a sibling.
    const std::string audio =
        realPath(sysfs / ("class/sound/card" + std::to_string(card)) / "device");
    const std::string usb = audio.empty() ? "" : fs::path(audio).parent_path().string();
    for (const Cm108Found& one : found)
      if (!usb.empty() && one.usbDevice == usb) {
        node = one.node;
        return "the HID interface of the speaker's sound card " + std::to_string(card);
      }
  }
  char id[16];
  if (found.size() == 1) {
    node = found[0].node;
    std::snprintf(id, sizeof id, "%04x:%04x", found[0].vendor, found[0].product);
    return std::string("the only CM108-family device present, ") + id;
  }
  if (found.empty()) return "";
  std::string nodes;
  for (const Cm108Found& one : found) nodes += (nodes.empty() ? "" : ", ") + one.node;
  return "several CM108-family devices (" + nodes + "); name one: cm108:/dev/hidrawN";
}

namespace {

struct Cm108Device : KeyDevice {
  std::string path;
  unsigned gpio;
  int fd = -1;
  // The level the last write set; -1 until one has, after a failed one and after a write
  // from a signal handler, which never looks at it. Each report is a USB control transfer
  // of a millisecond or two, so a byte that leaves the pin as it is sends none.
  std::atomic<int> written{-1};

  Cm108Device(std::string p, unsigned g) : path(std::move(p)), gpio(g) {}
  ~Cm108Device() override { close(); }

  int open() override {
    if (opened) return 0;
    fd = ::open(path.c_str(), O_RDWR | O_CLOEXEC);
    if (fd < 0) return errno;
    // Before any write: a second keyer must not touch a device one holds, and a node that
    // is not a CM108's (a keyboard, a UPS) gets nothing.
    int error = lockExclusively(fd) != 0 ? EWOULDBLOCK : 0;
    hidraw_devinfo info{};
    if (error == 0 && ioctl(fd, HIDIOCGRAWINFO, &info) != 0) error = errno;
    if (error == 0 &&
        !isCm108Family(static_cast<uint16_t>(info.vendor), static_cast<uint16_t>(info.product)))
      error = ENODEV;
    if (error != 0) {
      ::close(fd);
      fd = -1;
      return error;
    }
    written = -1;
    opened = true;
    return 0;
  }
  int value(uint8_t byte) const { return withPtt(byte) & 1; }
  int write(uint16_t, uint8_t byte) override {
    const int level = value(byte);
    if (written == level) return 0;
    if (setCm108Line(fd, gpio, level) != 0) {
      written = -1;
      return errno;
    }
    written = level;
    return 0;
  }
  void writeFromSignal(uint16_t, uint8_t byte) noexcept override {
    written = -1;
    if (opened) setCm108Line(fd, gpio, value(byte));
  }
  DeviceHandle handle() const override {
    return {HeldKind::cm108, fd, 0, 0, static_cast<uint8_t>(gpio)};
  }
  // The chip keeps the level written last.
  void close() noexcept override {
    if (fd >= 0) ::close(fd);
    fd = -1;
    opened = false;
  }
};

}  // namespace

std::unique_ptr<KeyDevice> makeCm108Device(const std::string& node, unsigned gpio) {
  return std::make_unique<Cm108Device>(node, gpio);
}

}  // namespace dotward::linux_machine
