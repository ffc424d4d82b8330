// The PC's I/O ports on this machine: each write goes to the device the device map wires
// to its address (opened on the first write there), and to the keying log when there is
// one. Writes to an address with nothing behind it are dropped.
#pragma once

#include <array>
#include <atomic>
#include <memory>
#include <vector>

#include "platform/linux/device_map.h"
#include "platform/linux/key_device.h"
#include "platform/machine.h"

namespace dotward::linux_machine {

class PortRouter : public IoPort {
 public:
  explicit PortRouter(const DeviceMap& map);
  ~PortRouter() override;

  // Throws RuntimeError("Device unavailable") when the device behind `port`, or the
  // keying log, cannot be opened or written.
  void write(uint16_t port, uint8_t byte) override;

  // Where the operator's key-up value lives; read on every write, so that a signal can
  // unkey with the value in force at the last write.
  void setKeyUpSource(const int16_t* keyUpValue) { keyUpSource = keyUpValue; }

  // Gives every port written so far the low byte of the key-up value once more, then
  // releases and closes every device. Errors are ignored: this is the way out.
  void releaseAll();

  // The same with async-signal-safe calls only; the devices stay open.
  void releaseFromSignal() noexcept;

 private:
  struct Wired {
    uint16_t port;
    KeyDevice* device;
  };
  const Wired* find(uint16_t port) const;
  bool wasWritten(uint16_t port) const;

  std::vector<std::unique_ptr<KeyDevice>> devices;  // one per physical device
  std::vector<Wired> wired;                         // sorted by port, fixed after construction
  std::unique_ptr<KeyDevice> keyingLog;
  const int16_t* keyUpSource = nullptr;
  std::atomic<int> keyUpByte{-1};  // -1 until the first write
  std::array<std::atomic<uint32_t>, 65536 / 32> written{};
};

}  // namespace dotward::linux_machine
