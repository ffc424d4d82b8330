#include "platform/linux/ports/port_router.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <map>
#include <utility>

#include "platform/linux/os/exclusive_lock.h"
#include "platform/linux/os/os_fault.h"

namespace dotward::linux_machine {

namespace {

std::unique_ptr<KeyDevice> makeKeyDevice(const PortWiring& wiring, Pacing& pacing) {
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
      break;
  }
  return makeKeyLog(wiring.device, pacing);
}

// A device or file that another keyer holds locked is named with its holder.
Fault openFault(const std::string& subject, const std::string& path, int error) {
  Fault fault = deviceFault(subject, error);
  if (error != EWOULDBLOCK) return fault;
  const std::string holder = lockHolder(path);
  fault.osText = "in use by " + (holder.empty() ? std::string("another process") : holder);
  return fault;
}

}  // namespace

std::string portName(uint16_t port) {
  char name[8];
  std::snprintf(name, sizeof name, "%XH", port);
  return name;
}

std::string unwiredWarning(uint16_t port) {
  return "port " + portName(port) +
         " has no device: nothing will be keyed; DOTWARD.DEV addresses are hexadecimal";
}

PortRouter::PortRouter(const DeviceMap& map, Pacing& pacing, Notices n) : notices(std::move(n)) {
  std::map<std::string, KeyDevice*> byIdentity;
  for (const auto& [port, wiring] : map.ports) {
    KeyDevice*& device = byIdentity[wiring.identity()];
    if (device == nullptr) {
      devices.push_back(makeKeyDevice(wiring, pacing));
      device = devices.back().get();
    }
    auto w = std::make_unique<Wired>();
    w->port = port;
    w->device = device;
    w->subject = "port " + portName(port) + ": " + wiring.describe();
    w->path = wiring.device;
    wired.push_back(std::move(w));
  }
  std::sort(wired.begin(), wired.end(),
            [](const auto& a, const auto& b) { return a->port < b->port; });
  if (!map.keyingLog.empty()) {
    keyingLog = makeKeyLog(map.keyingLog, pacing);
    keyingLogSubject = "keying log " + map.keyingLog;
    keyingLogPath = map.keyingLog;
  }
}

PortRouter::~PortRouter() {
  for (auto& device : devices) device->close();
  if (keyingLog) keyingLog->close();
}

const PortRouter::Wired* PortRouter::find(uint16_t port) const {
  auto it = std::lower_bound(wired.begin(), wired.end(), port,
                             [](const auto& w, uint16_t p) { return w->port < p; });
  return it != wired.end() && (*it)->port == port ? it->get() : nullptr;
}

PortRouter::Wired* PortRouter::find(uint16_t port) {
  return const_cast<Wired*>(std::as_const(*this).find(port));
}

int PortRouter::releaseByteOf(uint16_t port) const {
  const Wired* w = find(port);
  return w != nullptr ? w->release.load() : -1;
}

Fault PortRouter::logWrite(uint16_t port, uint8_t byte) {
  if (!keyingLog) return {};
  if (int error = keyingLog->open()) return openFault(keyingLogSubject, keyingLogPath, error);
  if (guardian != nullptr && !keyingLogGuarded) {
    guardian->keyingLog(keyingLog->handle().fd);
    keyingLogGuarded = true;
  }
  int error = keyingLog->write(port, byte);
  return error != 0 ? deviceFault(keyingLogSubject, error) : Fault{};
}

void PortRouter::guard(Wired& target, uint8_t releaseByte) {
  if (guardian == nullptr || target.guarded) return;
  const DeviceHandle handle = target.device->handle();
  if (handle.fd < 0 && handle.kind != HeldKind::raw) return;
  guardian->hold(target.port, handle, releaseByte);
  target.guarded = true;
}

Fault PortRouter::write(uint16_t port, uint8_t byte, uint8_t releaseByte) {
  if (Fault fault = logWrite(port, byte)) return fault;
  Wired* target = find(port);
  if (target == nullptr) {
    if (notices && warned.insert(port).second) notices(unwiredWarning(port));
    return {};
  }
  if (int error = target->device->open()) return openFault(target->subject, target->path, error);
  // Set before the write, so that a signal during the write still unkeys the port.
  const int before = target->release.exchange(releaseByte);
  if (guardian != nullptr && target->guarded && before != releaseByte)
    guardian->releaseChanged(port, releaseByte);
  guard(*target, releaseByte);
  if (int error = target->device->write(port, byte)) return deviceFault(target->subject, error);
  // A GPIO line has its descriptor only once the first write has requested it.
  guard(*target, releaseByte);
  // After the write, so that the notice never delays the first key edge.
  if (before < 0 && notices) notices(target->subject);
  return {};
}

void PortRouter::releaseAll() {
  for (const auto& w : wired) {
    const int release = w->release;
    if (release < 0 || !w->device->opened) continue;
    if (w->device->write(w->port, static_cast<uint8_t>(release)) == 0 && keyingLog &&
        keyingLog->opened)
      keyingLog->write(w->port, static_cast<uint8_t>(release));
  }
  for (auto& device : devices) device->close();
  if (keyingLog) keyingLog->close();
}

void PortRouter::releaseFromSignal() noexcept {
  for (const auto& w : wired) {
    const int release = w->release;
    if (release < 0) continue;
    w->device->writeFromSignal(w->port, static_cast<uint8_t>(release));
    if (keyingLog) keyingLog->writeFromSignal(w->port, static_cast<uint8_t>(release));
  }
}

}  // namespace dotward::linux_machine
