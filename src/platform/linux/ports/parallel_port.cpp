// The data lines of a parallel port as the key, through ppdev: the port is claimed
// exclusively for the whole run, in compatibility mode with the data lines driven.
// Uses open, PPEXCL, PPCLAIM, PPSETMODE, PPDATADIR, PPWDATA and PPRELEASE.
#include <fcntl.h>
#include <linux/parport.h>
#include <linux/ppdev.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>

#include "platform/linux/os/exclusive_lock.h"
#include "platform/linux/ports/key_device.h"

namespace dotward::linux_machine {

namespace {

struct ParallelDevice : KeyDevice {
  std::string path;
  int fd = -1;
  bool claimed = false;
  // The data byte the last write set; -1 until one has, after a failed one and after a
  // write from a signal handler, which never looks at it.
  std::atomic<int> written{-1};

  explicit ParallelDevice(std::string p) : path(std::move(p)) {}
  ~ParallelDevice() override { close(); }

  int open() override {
    if (opened) return 0;
    fd = ::open(path.c_str(), O_RDWR | O_CLOEXEC);
    if (fd < 0) return errno;
    // Before any ioctl or write: a second keyer must not touch a device one holds.
    if (lockExclusively(fd) != 0) {
      ::close(fd);
      fd = -1;
      return EWOULDBLOCK;
    }
    int mode = IEEE1284_MODE_COMPAT;
    int forward = 0;
    bool ok = ioctl(fd, PPEXCL) == 0 && ioctl(fd, PPCLAIM) == 0;
    claimed = ok;
    ok = ok && ioctl(fd, PPSETMODE, &mode) == 0 && ioctl(fd, PPDATADIR, &forward) == 0;
    if (!ok) {
      const int error = errno;
      close();
      return error;
    }
    written = -1;
    opened = true;
    return 0;
  }
  int write(uint16_t, uint8_t byte) override {
    unsigned char data = withPtt(byte);
    if (written == data) return 0;
    if (ioctl(fd, PPWDATA, &data) != 0) {
      written = -1;
      return errno;
    }
    written = data;
    return 0;
  }
  void writeFromSignal(uint16_t, uint8_t byte) noexcept override {
    written = -1;
    unsigned char data = withPtt(byte);
    if (opened) ioctl(fd, PPWDATA, &data);
  }
  DeviceHandle handle() const override { return {HeldKind::parport, fd, 0}; }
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
