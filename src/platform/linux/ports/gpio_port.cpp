// One GPIO line as the key: requested as an output for the whole run, starting at the first
// byte's value and following one bit of the byte. It keeps the key-up value written last
// when it is released: forcing 0 would key inverted wiring.
//
// libgpiod 1.6 finds the chip (by name, number, label or path); the line itself is requested
// through the kernel's GPIO character device (GPIO_V2_GET_LINE_IOCTL, Linux 5.10 on), because
// libgpiod 1.6 keeps the line's descriptor to itself and the guardian needs a copy of it.
// Setting the value is one ioctl on that descriptor, so the signal path may do it.
#include <fcntl.h>
#include <gpiod.h>
#include <linux/gpio.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

#include "platform/linux/ports/key_device.h"
#include "platform/linux/wiring/map_text.h"

namespace dotward::linux_machine {

int setGpioLine(int fd, int value) {
  gpio_v2_line_values values{};
  values.mask = 1;
  values.bits = value != 0 ? 1 : 0;
  return ioctl(fd, GPIO_V2_LINE_SET_VALUES_IOCTL, &values);
}

int getGpioLine(int fd) {
  gpio_v2_line_values values{};
  values.mask = 1;
  if (ioctl(fd, GPIO_V2_LINE_GET_VALUES_IOCTL, &values) != 0) return -1;
  return static_cast<int>(values.bits & 1);
}

std::string findGpioLine(const std::string& name, std::string& chip, unsigned& offset,
                         bool* absent) {
  std::vector<std::string> found;
  std::string firstChip;
  unsigned firstOffset = 0;
  if (absent != nullptr) *absent = false;
  // libgpiod 1.6 opens every chip first and gives up on the first that does not open.
  errno = 0;
  gpiod_chip_iter* chips = gpiod_chip_iter_new();
  if (chips == nullptr)
    return "the GPIO chips cannot be searched for the line " + map_text::shown(name) + ": " +
           std::strerror(errno != 0 ? errno : ENODEV);
  gpiod_chip* each;
  // Every chip and every line, not libgpiod's first match: a name on two lines is refused.
  gpiod_foreach_chip(chips, each) {
    const unsigned lines = gpiod_chip_num_lines(each);
    for (unsigned i = 0; i < lines; ++i) {
      gpiod_line* line = gpiod_chip_get_line(each, i);
      const char* lineName = line != nullptr ? gpiod_line_name(line) : nullptr;
      if (lineName == nullptr || name != lineName) continue;
      if (found.empty()) {
        firstChip = gpiod_chip_name(each);
        firstOffset = i;
      }
      found.push_back(std::string(gpiod_chip_name(each)) + ":" + std::to_string(i));
    }
  }
  gpiod_chip_iter_free(chips);
  if (found.empty() && absent != nullptr) *absent = true;
  if (found.empty()) return "no GPIO line is named " + map_text::shown(name);
  // Only a name on one line resolves: a wiring left on the first of several would be
  // looked at, and said to be free, as if it were the one meant.
  if (found.size() == 1) {
    chip = firstChip;
    offset = firstOffset;
    return "";
  }
  std::string all;
  for (const std::string& one : found) all += (all.empty() ? "" : ", ") + one;
  return "the GPIO line name " + map_text::shown(name) + " is on more than one line (" + all +
         "): name it as gpio:CHIP:LINE";
}

namespace {

struct GpioDevice : KeyDevice {
  std::string chipName;
  unsigned offset;
  unsigned bit;
  int chipFd = -1;
  int lineFd = -1;
  // The value the last write set; -1 after a failed one and after a write from a signal
  // handler, which never looks at it. A GPIO expander on I2C takes a bus transaction a
  // write, so a byte that leaves the line as it is makes none.
  std::atomic<int> written{-1};

  GpioDevice(std::string c, unsigned o, unsigned b) : chipName(std::move(c)), offset(o), bit(b) {}
  ~GpioDevice() override { close(); }

  int open() override {
    if (opened) return 0;
    errno = 0;
    gpiod_chip* chip = gpiod_chip_open_lookup(chipName.c_str());
    int error = errno != 0 ? errno : ENODEV;
    if (chip != nullptr) {
      if (offset >= gpiod_chip_num_lines(chip)) {
        error = EINVAL;
      } else {
        const std::string node = std::string("/dev/") + gpiod_chip_name(chip);
        chipFd = ::open(node.c_str(), O_RDWR | O_CLOEXEC);
        error = chipFd < 0 ? errno : 0;
      }
      gpiod_chip_close(chip);
    }
    if (chipFd < 0) return error;
    opened = true;
    return 0;
  }
  int value(uint8_t byte) const { return (withPtt(byte) >> bit) & 1; }
  int write(uint16_t, uint8_t byte) override {
    if (lineFd < 0) {
      // Requested with the first byte's value, so the line never shows another state.
      gpio_v2_line_request request{};
      request.offsets[0] = offset;
      request.num_lines = 1;
      std::strncpy(request.consumer, "dotward", sizeof request.consumer - 1);
      request.config.flags = GPIO_V2_LINE_FLAG_OUTPUT;
      request.config.num_attrs = 1;
      request.config.attrs[0].attr.id = GPIO_V2_LINE_ATTR_ID_OUTPUT_VALUES;
      request.config.attrs[0].attr.values = static_cast<uint64_t>(value(byte));
      request.config.attrs[0].mask = 1;
      if (ioctl(chipFd, GPIO_V2_GET_LINE_IOCTL, &request) != 0) {
        const int error = errno;
        close();
        return error;
      }
      lineFd = request.fd;
      written = value(byte);
      return 0;
    }
    const int level = value(byte);
    if (written == level) return 0;
    if (setGpioLine(lineFd, level) != 0) {
      written = -1;
      return errno;
    }
    written = level;
    return 0;
  }
  void writeFromSignal(uint16_t, uint8_t byte) noexcept override {
    written = -1;
    if (lineFd >= 0) setGpioLine(lineFd, value(byte));
  }
  DeviceHandle handle() const override {
    return {HeldKind::gpio, lineFd, static_cast<uint8_t>(bit)};
  }
  void close() noexcept override {
    if (lineFd >= 0) ::close(lineFd);
    if (chipFd >= 0) ::close(chipFd);
    lineFd = -1;
    chipFd = -1;
    opened = false;
  }
};

}  // namespace

std::unique_ptr<KeyDevice> makeGpioDevice(const std::string& chip, unsigned line, unsigned bit) {
  return std::make_unique<GpioDevice>(chip, line, bit);
}

}  // namespace dotward::linux_machine
