// Serial modem-control lines as the key: bit 0 of the byte drives DTR, bit 1 RTS, both in
// one TIOCMSET, so that the port's control register is written once per byte and never
// holds a state between two bytes (both lines on, or both off). A byte that leaves the
// lines as the last write set them makes no call at all: on a USB adapter each one is a
// request on the bus, and the long dash writes the same byte at every tick.
//
// Uses open, TIOCMGET, TIOCMSET, tcgetattr and tcsetattr.
//
// The kernel raises DTR and RTS when a serial port is opened while its speed is not 0,
// before this program can clear them. So the keyer leaves every port it opens at speed 0
// (B0) and without HUPCL, for good: later opens (a restart, the guardian's copy is the
// same opening) raise nothing, and the last close leaves the lines at the byte written
// last instead of dropping both, which keys a transmitter wired the inverted way. B0 also
// drops both lines when it is set (the first write sets them as asked at once), programs
// the UART at a default rate and, on a modem, means "hang up": the keying port carries no
// data and no modem, so none of that matters. The raise of the very first open after boot
// or plug-in is the udev rule's to prevent (service/), and the wiring's (docs/wiring.md).
#include <fcntl.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>

#include "platform/linux/os/exclusive_lock.h"
#include "platform/linux/ports/key_device.h"

namespace dotward::linux_machine {

namespace {
// OUT1, OUT2 and LOOP, as the kernel numbers them (glibc's headers name only the others).
constexpr int settable = 0x2000 | 0x4000 | 0x8000;
}  // namespace

int setModemLines(int fd, uint8_t byte, int kept) {
  int lines = (kept & settable) | ((byte & 1) ? TIOCM_DTR : 0) | ((byte & 2) ? TIOCM_RTS : 0);
  return ioctl(fd, TIOCMSET, &lines);
}

int modemBitsKept(int fd) {
  int lines = 0;
  if (ioctl(fd, TIOCMGET, &lines) != 0) return -1;
  return lines & settable;
}

int quietSerialPort(int fd) {
  termios mode{};
  if (tcgetattr(fd, &mode) != 0) return errno;
  if (cfgetospeed(&mode) == B0 && cfgetispeed(&mode) == B0 && (mode.c_cflag & HUPCL) == 0) return 0;
  cfsetospeed(&mode, B0);
  cfsetispeed(&mode, B0);
  mode.c_cflag &= ~static_cast<tcflag_t>(HUPCL);
  return tcsetattr(fd, TCSANOW, &mode) != 0 ? errno : 0;
}

namespace {

struct SerialDevice : KeyDevice {
  std::string path;
  int fd = -1;
  int kept = 0;  // OUT1, OUT2 and LOOP as found at open
  // The lines the last write set; -1 until one has (B0 at open dropped both) or after a
  // failed one, and after a write from a signal handler, which never looks at it.
  std::atomic<int> written{-1};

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
    kept = modemBitsKept(fd);
    const int error = kept < 0 ? errno : quietSerialPort(fd);
    if (error != 0) {
      ::close(fd);
      fd = -1;
      return error;
    }
    written = -1;
    opened = true;
    return 0;
  }
  int write(uint16_t, uint8_t byte) override {
    const uint8_t lines = withPtt(byte) & 3;
    if (written == lines) return 0;
    if (setModemLines(fd, lines, kept) != 0) {
      written = -1;
      return errno;
    }
    written = lines;
    return 0;
  }
  // The releases from a signal handler write whatever the lines were last set to.
  void writeFromSignal(uint16_t, uint8_t byte) noexcept override {
    written = -1;
    if (opened) setModemLines(fd, withPtt(byte), kept);
  }
  DeviceHandle handle() const override { return {HeldKind::serial, fd, 0}; }
  // Without HUPCL the lines keep the byte written last.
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
