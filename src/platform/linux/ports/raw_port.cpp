// Direct x86 port I/O: the byte goes to the port number written, as on the PC. Access to
// each port is asked of the kernel (ioperm) on its first write; that needs root, and a
// kernel built with it. Elsewhere than on x86 every write is "Device unavailable".
#include <array>
#include <atomic>
#include <cerrno>

#include "platform/linux/ports/key_device.h"

#if defined(__x86_64__) || defined(__i386__)
#include <sys/io.h>
#define DOTWARD_RAW_IO 1
#endif

namespace dotward::linux_machine {

namespace {

struct RawDevice : KeyDevice {
  std::array<std::atomic<uint32_t>, 65536 / 32> granted{};

  bool isGranted(uint16_t port) const { return (granted[port / 32] >> (port % 32)) & 1; }

  int open() override {
#ifndef DOTWARD_RAW_IO
    return ENOSYS;
#endif
    opened = true;
    return 0;
  }
  int write([[maybe_unused]] uint16_t port, [[maybe_unused]] uint8_t byte) override {
#ifdef DOTWARD_RAW_IO
    if (!isGranted(port)) {
      if (ioperm(port, 1, 1) != 0) return errno;
      granted[port / 32] |= 1u << (port % 32);
    }
    outb(byte, port);
    return 0;
#else
    return ENOSYS;
#endif
  }
  DeviceHandle handle() const override { return {HeldKind::raw, -1, 0}; }
  void writeFromSignal([[maybe_unused]] uint16_t port,
                       [[maybe_unused]] uint8_t byte) noexcept override {
#ifdef DOTWARD_RAW_IO
    if (isGranted(port)) outb(byte, port);
#endif
  }
};

}  // namespace

std::unique_ptr<KeyDevice> makeRawDevice() { return std::make_unique<RawDevice>(); }

}  // namespace dotward::linux_machine
