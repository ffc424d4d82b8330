// Keying devices: what stands behind a port address. Each one is opened when keying first
// needs it and then keeps the key line in the state of the last byte written.
#pragma once

#include <atomic>
#include <cstdint>
#include <ctime>
#include <memory>
#include <string>
#include <vector>

#include "platform/linux/time/pacing.h"
#include "platform/linux/wiring/device_map.h"
#include "platform/linux/wiring/notices.h"

namespace dotward::linux_machine {

// What a device keys through, for the guardian's copy: the kind, the open descriptor (-1
// for raw port I/O, which has none) and, for a GPIO line, the bit of the byte it follows;
// for a CM108, the chip's GPIO number (`pin`, 1 to 8), following bit 0.
enum class HeldKind : uint8_t { serial, parport, gpio, raw, log, cm108 };
// `pttMask`: the bits of the byte a PTT line owns on the same device, which a release
// leaves off.
struct DeviceHandle {
  HeldKind kind = HeldKind::log;
  int fd = -1;
  uint8_t bit = 0;
  uint8_t pttMask = 0;
  uint8_t pin = 0;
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
// The chip (its name, "gpiochip0") and offset of the GPIO line named `name`, looked for on
// every chip; "" when exactly one line has the name (`chip` and `offset` are set only
// then), else why not (unknown, or on several lines, which are named). `absent`, when
// given, says whether the chips could all be read and none has the name (a chip whose
// driver has not loaded yet may bring it).
std::string findGpioLine(const std::string& name, std::string& chip, unsigned& offset,
                         bool* absent = nullptr);
// One GPIO pin (1 to 8) of a CM108-family chip through its hidraw node, following bit 0 of
// the byte; the open refuses a node whose USB id is not a CM108's (ENODEV).
std::unique_ptr<KeyDevice> makeCm108Device(const std::string& node, unsigned gpio);
// Direct x86 port I/O to the port number written (root only).
std::unique_ptr<KeyDevice> makeRawDevice();
// Logs every write as "<monotonic seconds, 9 decimals> <port, 4 hex digits> <byte>", the
// time taken from `pacing` as the write is made; the line itself is written by the writer
// thread (os/line_writer.h), so a write returns at once, and a line the file failed to take
// is the error of the next write. The lines queued before a write from a signal handler
// are written before its line, by the handler's flushFromSignal. `notices` hears, naming
// `subject` ("key log FILE" when empty), when a full queue first leaves a line out.
std::unique_ptr<KeyDevice> makeKeyLog(const std::string& file, Pacing& pacing,
                                      const std::string& subject = "", Notices notices = {});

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
// The CM108's hidraw write for GPIO `gpio` (1 to 8) at `high`: report number 0, OR0 0 (a
// GPIO write), OR1 the level, OR2 the pin as the only output, OR3 0.
inline constexpr size_t cm108ReportSize = 5;
void cm108Report(uint8_t* out, unsigned gpio, bool high);
// Writes that report to hidraw descriptor `fd`; 0, or -1 with errno set. Async-signal-safe.
int setCm108Line(int fd, unsigned gpio, int value);
// The pin's level as the chip's input report gives it (HIDIOCGINPUT): 0, 1, or -1 where the
// chip does not answer. Async-signal-safe.
int getCm108Line(int fd, unsigned gpio);
// C-Media's vendor id and the CM108/CM119 family's product ids.
bool isCm108Family(uint16_t vendor, uint16_t product);
// A CM108-family hidraw node as sysfs shows it: its USB device's sysfs folder, "" when it is
// on no USB device (a uhid device).
struct Cm108Found {
  std::string node;
  uint16_t vendor = 0, product = 0;
  std::string usbDevice;
};
// The CM108-family hidraw nodes under `sysfsRoot`'s class/hidraw, in node order.
std::vector<Cm108Found> listCm108(const std::string& sysfsRoot = "/sys");
// What cm108:auto takes for a speaker on ALSA output `pcm` ("" when not ALSA): the HID
// interface on the sound card's USB device, else the only one found. Sets `node` and
// returns how it was chosen; with no `node`, returns why none was ("" when none exists).
std::string chooseCm108(const std::vector<Cm108Found>& found, const std::string& pcm,
                        const std::string& sysfsRoot, std::string& node);

// One key log line for `byte` at `port` at time `now`, `mark` (may be "") added before the
// newline after a blank; returns its length. `out` holds at least 64 bytes; `mark` is at
// most 16 characters. Async-signal-safe.
size_t formatKeyLogLine(char* out, const timespec& now, uint16_t port, uint8_t byte,
                        const char* mark);
// The same for the PTT line: "<seconds> PTT <0 or 1>[ mark]".
size_t formatPttLogLine(char* out, const timespec& now, bool on, const char* mark);

}  // namespace dotward::linux_machine
