// The data lines of a parallel port as the key, through ppdev: the port is claimed
// exclusively for the whole run, in compatibility mode with the data lines driven.
// Uses open, PPEXCL, PPCLAIM, PPSETMODE, PPDATADIR, PPWDATA and PPRELEASE.
#include <fcntl.h>
#include <linux/parport.h>
#include <linux/ppdev.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include "core/error.h"
#include "platform/linux/key_device.h"

namespace dotward::linux_machine {

namespace {

struct ParallelDevice : KeyDevice {
  std::string path;
  int fd = -1;
  bool claimed = false;

  explicit ParallelDevice(std::string p) : path(std::move(p)) {}
  ~ParallelDevice() override { close(); }

  void open() override {
    if (opened) return;
    fd = ::open(path.c_str(), O_RDWR | O_CLOEXEC);
    if (fd < 0) raiseError("Device unavailable");
    int mode = IEEE1284_MODE_COMPAT;
    int forward = 0;
    bool ok = ioctl(fd, PPEXCL) == 0 && ioctl(fd, PPCLAIM) == 0;
    claimed = ok;
    ok = ok && ioctl(fd, PPSETMODE, &mode) == 0 && ioctl(fd, PPDATADIR, &forward) == 0;
    if (!ok) {
      close();
      raiseError("Device unavailable");
    }
    opened = true;
  }
  void write(uint16_t, uint8_t byte) override {
    unsigned char data = byte;
    if (ioctl(fd, PPWDATA, &data) != 0) raiseError("Device unavailable");
  }
  void writeFromSignal(uint16_t, uint8_t byte) noexcept override {
    unsigned char data = byte;
    if (opened) ioctl(fd, PPWDATA, &data);
  }
  void close() noexcept override {
    if (fd >= 0) {
      // The data lines keep the key-up byte written last: a 0 here would key a
      // transmitter wired the inverted way.
      if (claimed) ioctl(fd, PPRELEASE);
      ::close(fd);
    }
    fd = -1;
    claimed = false;
    opened = false;
  }
};

}  // namespace

std::unique_ptr<KeyDevice> makeParallelDevice(const std::string& node) {
  return std::make_unique<ParallelDevice>(node);
}

}  // namespace dotward::linux_machine
