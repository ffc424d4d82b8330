/*
 * Sends each port write to the device wired to that port and remembers which ports were written,
 * so that they can be unkeyed later. The constructor builds the sorted port table; write opens
 * devices on demand and marks ports; releaseAll and releaseFromSignal walk the table and send the
 * key-up byte to the marked ones. The marks and that byte are atomics because a signal can arrive
 * in the middle of a write.
 */
#include "platform/linux/port_router.h"

#include <algorithm>
#include <map>

#include "core/error.h"

namespace dotward::linux_machine {

namespace {

std::unique_ptr<KeyDevice> makeKeyDevice(const PortWiring& wiring) {
  switch (wiring.kind) {
    case PortKind::serial:
      return makeSerialDevice(wiring.device);
    case PortKind::parport:
      return makeParallelDevice(wiring.device);
    case PortKind::gpio:
      return makeGpioDevice(wiring.device, wiring.line, wiring.bit);
    case PortKind::raw:
      return makeRawDevice();
    case PortKind::log:
      return makeKeyLog(wiring.device);
  }
  return makeKeyLog(wiring.device);
}

}  // namespace

PortRouter::PortRouter(const DeviceMap& map) {
  std::map<std::string, KeyDevice*> byIdentity;
  for (const auto& [port, wiring] : map.ports) {
    // A reference into the map, so the assignment below is remembered and later ports with the
    // same identity share the device.
    KeyDevice*& device = byIdentity[wiring.identity()];
    if (device == nullptr) {
      devices.push_back(makeKeyDevice(wiring));
      device = devices.back().get();
    }
    wired.push_back(Wired{port, device});
  }
  // find does a binary search, which needs this order.
  std::sort(wired.begin(), wired.end(),
            [](const Wired& a, const Wired& b) { return a.port < b.port; });
  if (!map.keyingLog.empty()) keyingLog = makeKeyLog(map.keyingLog);
}

PortRouter::~PortRouter() {
  for (auto& device : devices) device->close();
  if (keyingLog) keyingLog->close();
}

const PortRouter::Wired* PortRouter::find(uint16_t port) const {
  auto it = std::lower_bound(wired.begin(), wired.end(), port,
                             [](const Wired& w, uint16_t p) { return w.port < p; });
  return it != wired.end() && it->port == port ? &*it : nullptr;
}

bool PortRouter::wasWritten(uint16_t port) const {
  // One bit per port: 0x2FC is 764, so word 23, bit 28.
  return (written[port / 32].load() >> (port % 32)) & 1;
}

void PortRouter::write(uint16_t port, uint8_t byte) {
  // The mask keeps the byte in 0 to 255 (a source value of -1 gives 255), so a negative keyUpByte
  // can only mean that none was read yet.
  if (keyUpSource != nullptr) keyUpByte = *keyUpSource & 0xFF;
  if (keyingLog) {
    keyingLog->open();
    keyingLog->write(port, byte);
  }
  // Looked up after logging, so the log also records writes to unwired ports.
  const Wired* target = find(port);
  if (target == nullptr) return;
  target->device->open();
  // Marked before the write, so that a signal during the write still unkeys the port.
  written[port / 32] |= 1u << (port % 32);
  target->device->write(port, byte);
}

void PortRouter::releaseAll() {
  if (keyUpSource != nullptr) keyUpByte = *keyUpSource & 0xFF;
  int keyUp = keyUpByte;
  if (keyUp >= 0) {
    for (const Wired& w : wired) {
      // A closed device is skipped, not reopened.
      if (!wasWritten(w.port) || !w.device->opened) continue;
      // The try is inside the loop so that one failing device does not keep the remaining ports
      // from being unkeyed.
      try {
        w.device->write(w.port, static_cast<uint8_t>(keyUp));
        if (keyingLog && keyingLog->opened) keyingLog->write(w.port, static_cast<uint8_t>(keyUp));
      } catch (const RuntimeError&) {
      }
    }
  }
  for (auto& device : devices) device->close();
  if (keyingLog) keyingLog->close();
}

void PortRouter::releaseFromSignal() noexcept {
  int keyUp = keyUpByte;
  if (keyUp < 0) return;
  for (const Wired& w : wired) {
    if (!wasWritten(w.port)) continue;
    w.device->writeFromSignal(w.port, static_cast<uint8_t>(keyUp));
    if (keyingLog) keyingLog->writeFromSignal(w.port, static_cast<uint8_t>(keyUp));
  }
}

}  // namespace dotward::linux_machine
