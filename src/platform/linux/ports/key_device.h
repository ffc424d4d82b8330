// Keying devices: what stands behind a port address. Each one is opened when keying first
// needs it and then keeps the key line in the state of the last byte written.
#pragma once

#include <atomic>
#include <cstdint>
#include <ctime>
#include <memory>
#include <string>

#include "platform/linux/time/pacing.h"
#include "platform/linux/wiring/device_map.h"

namespace dotward::linux_machine {

// What a device keys through, for the guardian's copy: the kind, the open descriptor (-1
// for raw port I/O, which has none) and, for a GPIO line, the bit of the byte it follows.
enum class HeldKind : uint8_t { serial, parport, gpio, raw, log };
// `pttMask`: the bits of the byte a PTT line owns on the same device, which a release
// leaves off.
struct DeviceHandle {
  HeldKind kind = HeldKind::log;
  int fd = -1;
  uint8_t bit = 0;
  uint8_t pttMask = 0;
};

// Errors are errno values (never 0 for a failure); the port router makes them faults.
struct KeyDevice {
  virtual ~KeyDevice() = default;
  // Opens the device (nothing when it is open already); 0, or why it cannot be opened.
  virtual int open() = 0;
  // Sets the key line(s) from `byte` written to `port`; 0, or why the device failed.
  // Only after open().
  virtual int write(uint16_t port, uint8_t byte) = 0;
  // The same with async-signal-safe calls only and errors ignored, for the shutdown
  // that a signal starts. Does nothing unless open() succeeded.
  virtual void writeFromSignal(uint16_t port, uint8_t byte) noexcept = 0;
  // Leaves the line released (0 where the device has a release state) and closes.
  virtual void close() noexcept {}
  // The descriptor and kind behind the key line; only after open() (for a GPIO line,
  // after the first write, which requests it).
  virtual DeviceHandle handle() const = 0;
  // Sets the PTT line this device carries and writes `rest` (the port's key-up byte) for the
  // other lines; a key log writes a PTT line instead. The same from a signal handler.
  virtual int writePtt(bool on, uint8_t rest) {
    pttOn = on;
    return write(0, rest);
  }
  virtual void writePttFromSignal(bool on, uint8_t rest) noexcept {
    pttOn = on;
    writeFromSignal(0, rest);
  }

  // The byte as the lines get it: the bits `pttMask` owned by a PTT line on this device
  // (0: none) are set while `pttOn`, whatever the key byte says.
  uint8_t withPtt(uint8_t byte) const {
    return static_cast<uint8_t>((byte & ~pttMask) | (pttOn ? pttMask : 0));
  }

  std::atomic<bool> opened{false};
  uint8_t pttMask = 0;
  std::atomic<bool> pttOn{false};
};

// DTR follows bit 0 and RTS bit 1 of the byte, through the tty's modem-control ioctls.
std::unique_ptr<KeyDevice> makeSerialDevice(const std::string& tty);
// The byte goes to the data lines of a ppdev parallel port.
std::unique_ptr<KeyDevice> makeParallelDevice(const std::string& node);
// One GPIO line, output for the whole run, following one bit of the byte.
std::unique_ptr<KeyDevice> makeGpioDevice(const std::string& chip, unsigned line, unsigned bit);
// Direct x86 port I/O to the port number written (root only).
std::unique_ptr<KeyDevice> makeRawDevice();
// Logs every write as "<monotonic seconds, 9 decimals> <port, 4 hex digits> <byte>", the
// time taken from `pacing`.
std::unique_ptr<KeyDevice> makeKeyLog(const std::string& file, Pacing& pacing);

// DTR from bit 0 of `byte`, RTS from bit 1, the other modem-control bits `kept` (OUT1, OUT2,
// LOOP, as modemBitsKept read them): one TIOCMSET, so one write of the control register.
// 0 or -1 with errno set. Async-signal-safe.
int setModemLines(int fd, uint8_t byte, int kept);
// The modem-control bits other than DTR and RTS now set on `fd` (TIOCMGET); -1 with errno
// set where the device has none. Async-signal-safe.
int modemBitsKept(int fd);
// Leaves a serial port at speed 0 and without hang-up on close (HUPCL clear): a later open
// raises neither DTR nor RTS, and the last close leaves the lines as they were. The
// setting belongs to the port, shared by every descriptor of it. 0 or an errno value.
int quietSerialPort(int fd);
// Sets, or reads (0, 1 or -1), the value of the one line requested on GPIO line descriptor
// `fd`; set gives 0 or -1 with errno set. Async-signal-safe.
int setGpioLine(int fd, int value);
int getGpioLine(int fd);
// One key log line for `byte` at `port` at time `now`, `mark` (may be "") added before the
// newline after a blank; returns its length. `out` holds at least 64 bytes; `mark` is at
// most 16 characters. Async-signal-safe.
size_t formatKeyLogLine(char* out, const timespec& now, uint16_t port, uint8_t byte,
                        const char* mark);
// The same for the PTT line: "<seconds> PTT <0 or 1>[ mark]".
size_t formatPttLogLine(char* out, const timespec& now, bool on, const char* mark);

}  // namespace dotward::linux_machine
