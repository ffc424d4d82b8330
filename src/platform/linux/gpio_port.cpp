// One GPIO line as the key, through libgpiod 1.6: requested as an output for the whole run,
// starting at the first byte's value and following one bit of the byte. It keeps the
// key-up value written last when it is released: forcing 0 would key inverted wiring.
// gpiod_line_set_value is a single ioctl on the line's handle, so the signal path may
// call it.
#include <gpiod.h>

#include <cerrno>

#include "platform/linux/key_device.h"

namespace dotward::linux_machine {

namespace {

struct GpioDevice : KeyDevice {
  std::string chipName;
  unsigned offset;
  unsigned bit;
  gpiod_chip* chip = nullptr;
  gpiod_line* line = nullptr;
  bool requested = false;

  GpioDevice(std::string c, unsigned o, unsigned b) : chipName(std::move(c)), offset(o), bit(b) {}
  ~GpioDevice() override { close(); }

  int open() override {
    if (opened) return 0;
    errno = 0;
    chip = gpiod_chip_open_lookup(chipName.c_str());
    if (chip != nullptr) line = gpiod_chip_get_line(chip, offset);
    if (line == nullptr) {
      const int error = errno != 0 ? errno : ENODEV;
      close();
      return error;
    }
    opened = true;
    return 0;
  }
  int value(uint8_t byte) const { return (byte >> bit) & 1; }
  int write(uint16_t, uint8_t byte) override {
    if (!requested) {
      // Requested with the first byte's value, so the line never shows another state.
      if (gpiod_line_request_output(line, "dotward", value(byte)) != 0) {
        const int error = errno != 0 ? errno : EIO;
        line = nullptr;
        close();
        return error;
      }
      requested = true;
      return 0;
    }
    return gpiod_line_set_value(line, value(byte)) != 0 ? (errno != 0 ? errno : EIO) : 0;
  }
  void writeFromSignal(uint16_t, uint8_t byte) noexcept override {
    if (requested) gpiod_line_set_value(line, value(byte));
  }
  void close() noexcept override {
    if (line != nullptr && requested) gpiod_line_release(line);
    if (chip != nullptr) gpiod_chip_close(chip);
    line = nullptr;
    chip = nullptr;
    opened = false;
    requested = false;
  }
};

}  // namespace

std::unique_ptr<KeyDevice> makeGpioDevice(const std::string& chip, unsigned line, unsigned bit) {
  return std::make_unique<GpioDevice>(chip, line, bit);
}

}  // namespace dotward::linux_machine
