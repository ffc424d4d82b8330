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
  // The byte each of the first ports written holds (port << 8 | byte; -1 for a free entry),
  // so that a byte a port already holds is not written again; cleared by a write from a
  // signal handler, which never looks at it. A ninth port is written every time.
  std::array<std::atomic<int32_t>, 8> written{-1, -1, -1, -1, -1, -1, -1, -1};

  bool isGranted(uint16_t port) const { return (granted[port / 32] >> (port % 32)) & 1; }
  // The entry of `port`, or a free one; nullptr when all are taken by other ports.
  std::atomic<int32_t>* entryOf(uint16_t port) {
    for (auto& entry : written)
      if (const int32_t held = entry; held < 0 || (held >> 8) == port) return &entry;
    return nullptr;
  }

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
    std::atomic<int32_t>* entry = entryOf(port);
    const int32_t state = static_cast<int32_t>(port) << 8 | byte;
    if (entry != nullptr && *entry == state) return 0;
    outb(byte, port);
    if (entry != nullptr) *entry = state;
    return 0;
#else
    return ENOSYS;
#endif
  }
  DeviceHandle handle() const override { return {HeldKind::raw, -1, 0}; }
  void writeFromSignal([[maybe_unused]] uint16_t port,
                       [[maybe_unused]] uint8_t byte) noexcept override {
    for (auto& entry : written)
      if ((entry >> 8) == port) entry = -1;
#ifdef DOTWARD_RAW_IO
    if (isGranted(port)) outb(byte, port);
#endif
  }
};

}  // namespace

std::unique_ptr<KeyDevice> makeRawDevice() { return std::make_unique<RawDevice>(); }

}  // namespace dotward::linux_machine
