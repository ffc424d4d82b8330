// Keying devices: what stands behind a port address. Each one is opened when keying first
// needs it and then keeps the key line in the state of the last byte written.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>

#include "platform/linux/device_map.h"
#include "platform/linux/pacing.h"

namespace dotward::linux_machine {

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

  std::atomic<bool> opened{false};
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

}  // namespace dotward::linux_machine
