// Who keeps a copy of each keying device's descriptor, so that a keyer that dies without
// its handlers cannot leave a line keyed (the guardian). Devices and the port router tell
// it what they open; they never learn who it is.
#pragma once

#include <cstdint>

#include "platform/linux/ports/key_device.h"

namespace dotward::linux_machine {

// Every call is thread-safe, never waits on a device, and ignores a keeper that is gone.
struct DeviceKeeper {
  virtual ~DeviceKeeper() = default;
  // A port's device opened: its descriptor (none for raw), the port's release byte and its
  // end byte (-1: the release byte is written at the end).
  virtual void hold(uint16_t port, const DeviceHandle& device, uint8_t release,
                    int end) noexcept = 0;
  // The PTT line's device opened: `device.pttMask` its bits; `sharedPort` a port keyed
  // through the same device (-1: none), whose release then drops the line too.
  virtual void ptt(const DeviceHandle& device, int sharedPort) noexcept = 0;
  // A held port's release byte changed.
  virtual void releaseChanged(uint16_t port, uint8_t release) noexcept = 0;
  // The keying log opened.
  virtual void keyingLog(int fd) noexcept = 0;
  // The PC speaker opened: an evdev SND_TONE device, or a console taking KIOCSOUND.
  virtual void speaker(int fd, bool evdev) noexcept = 0;
  // An errno value when the keeper is gone and could not be replaced, or has released the
  // keys itself: keying must stop.
  virtual int lost() const noexcept { return 0; }
  // The keying thread has written a port: its sign of life while a key is down.
  virtual void beat() noexcept {}
};

}  // namespace dotward::linux_machine
