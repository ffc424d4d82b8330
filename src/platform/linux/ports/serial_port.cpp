// Serial modem-control lines as the key: bit 0 of the byte drives DTR, bit 1 RTS.
//
// Uses open, TIOCMGET, TIOCMBIS and TIOCMBIC only. The line settings (termios) are left
// alone, HUPCL included, so the kernel drops both lines when the last opener closes.
//
// The kernel raises DTR and RTS whenever a serial port is opened while its speed is not
// 0, before this program can clear them: a transmitter wired to the port keys for that
// moment. `stty -F DEVICE 0` (speed 0, which also drops both lines at once) keeps later
// opens from raising them while the port keeps its settings; stty's own open still
// raises them once, so do it before the transmitter is switched on (at boot, say).
// (`-hupcl` is no help here: it only keeps the lines as they were when the port closes.)
#include <fcntl.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <cerrno>

#include "platform/linux/os/exclusive_lock.h"
#include "platform/linux/ports/key_device.h"

namespace dotward::linux_machine {

int setModemLines(int fd, uint8_t byte) {
  int raise = ((byte & 1) ? TIOCM_DTR : 0) | ((byte & 2) ? TIOCM_RTS : 0);
  int lower = (TIOCM_DTR | TIOCM_RTS) & ~raise;
  if (raise != 0 && ioctl(fd, TIOCMBIS, &raise) != 0) return -1;
  if (lower != 0 && ioctl(fd, TIOCMBIC, &lower) != 0) return -1;
  return 0;
}

namespace {

struct SerialDevice : KeyDevice {
  std::string path;
  int fd = -1;

  explicit SerialDevice(std::string p) : path(std::move(p)) {}
  ~SerialDevice() override { close(); }

  int open() override {
    if (opened) return 0;
    fd = ::open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return errno;
    // Before any ioctl or write: a second keyer must not touch a device one holds.
    if (lockExclusively(fd) != 0) {
      ::close(fd);
      fd = -1;
      return EWOULDBLOCK;
    }
    // A device without modem-control lines (not a tty, or a pty) refuses TIOCMGET.
    int lines = 0;
    int both = TIOCM_DTR | TIOCM_RTS;
    if (ioctl(fd, TIOCMGET, &lines) != 0 || ioctl(fd, TIOCMBIC, &both) != 0) {
      const int error = errno;
      ::close(fd);
      fd = -1;
      return error;
    }
    opened = true;
    return 0;
  }
  int write(uint16_t, uint8_t byte) override { return setModemLines(fd, byte) != 0 ? errno : 0; }
  void writeFromSignal(uint16_t, uint8_t byte) noexcept override {
    if (opened) setModemLines(fd, byte);
  }
  DeviceHandle handle() const override { return {HeldKind::serial, fd, 0}; }
  void close() noexcept override {
    if (fd >= 0) ::close(fd);
    fd = -1;
    opened = false;
  }
};

}  // namespace

std::unique_ptr<KeyDevice> makeSerialDevice(const std::string& tty) {
  return std::make_unique<SerialDevice>(tty);
}

}  // namespace dotward::linux_machine
