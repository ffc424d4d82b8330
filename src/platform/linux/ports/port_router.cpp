#include "platform/linux/ports/port_router.h"

#include <sched.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <map>
#include <utility>

#include "platform/linux/os/exclusive_lock.h"
#include "platform/linux/os/os_fault.h"
#include "platform/linux/service/systemd_notify.h"

namespace dotward::linux_machine {

namespace {

std::unique_ptr<KeyDevice> makeKeyDevice(const PortWiring& wiring, Pacing& pacing,
                                         const std::string& subject, const Notices& notices) {
  switch (wiring.kind) {
    case PortKind::serial:
      return makeSerialDevice(wiring.device);
    case PortKind::parport:
      return makeParallelDevice(wiring.device);
    case PortKind::gpio:
      return makeGpioDevice(wiring.device, wiring.line, wiring.bit);
    case PortKind::raw:
      return makeRawDevice();
    case PortKind::cm108:
      return makeCm108Device(wiring.device, wiring.line);
    case PortKind::log:
      break;
  }
  return makeKeyLog(wiring.device, pacing, subject, notices);
}

// A device or file that another keyer holds locked is named with its holder.
Fault openFault(const std::string& subject, const std::string& path, int error) {
  Fault fault = deviceFault(subject, error);
  if (error != EWOULDBLOCK) return fault;
  const std::string holder = lockHolder(path);
  fault.osText = "in use by " + (holder.empty() ? std::string("another process") : holder);
  return fault;
}

// The USB id sysfs gives a hidraw node (false when it gives none: no such node, or not
// hidraw).
bool hidrawId(const std::string& node, const std::string& sysfsRoot, unsigned& vendor,
              unsigned& product) {
  const size_t slash = node.find_last_of('/');
  std::FILE* uevent = std::fopen(
      (sysfsRoot + "/class/hidraw/" + node.substr(slash + 1) + "/device/uevent").c_str(), "r");
  if (uevent == nullptr) return false;
  char line[256];
  bool found = false;
  unsigned bus;
  while (!found && std::fgets(line, sizeof line, uevent) != nullptr)
    found = std::sscanf(line, "HID_ID=%x:%x:%x", &bus, &vendor, &product) == 3;
  std::fclose(uevent);
  return found;
}

}  // namespace

std::string findNamedDevice(PortWiring& wiring, const SpeakerWiring& speaker,
                            const std::string& sysfsRoot, bool* absent) {
  bool none = false;
  if (absent == nullptr) absent = &none;
  *absent = false;
  if (wiring.kind == PortKind::gpio && !wiring.lineName.empty() && wiring.device.empty())
    return findGpioLine(wiring.lineName, wiring.device, wiring.line, absent);
  if (wiring.kind != PortKind::cm108) return "";
  if (wiring.device == "auto") {
    std::string node;
    const std::string how =
        chooseCm108(listCm108(sysfsRoot), speaker.kind == SpeakerKind::alsa ? speaker.device : "",
                    sysfsRoot, node);
    *absent = how.empty();
    if (node.empty()) return how.empty() ? "no CM108-family device is present" : how;
    wiring.device = node;
    wiring.chosen = how;
    return "";
  }
  unsigned vendor, product;
  if (hidrawId(wiring.device, sysfsRoot, vendor, product) &&
      !isCm108Family(static_cast<uint16_t>(vendor), static_cast<uint16_t>(product))) {
    char id[16];
    std::snprintf(id, sizeof id, "%04x:%04x", vendor & 0xffff, product & 0xffff);
    return wiring.device + " is not a CM108-family device (" + id + ")";
  }
  return "";
}

std::string portName(uint16_t port) {
  char name[8];
  std::snprintf(name, sizeof name, "%XH", port);
  return name;
}

std::string findNamedDevices(DeviceMap& map, const std::string& sysfsRoot,
                             const std::function<bool(const PortWiring&)>& waited) {
  // A device not there yet that the run waits for is left as the map names it.
  auto problemOf = [&](PortWiring& wiring) {
    const PortWiring written = wiring;
    bool absent = false;
    std::string problem = findNamedDevice(wiring, map.speaker, sysfsRoot, &absent);
    if (!problem.empty() && absent && waited && waited(written)) {
      wiring = written;
      return std::string();
    }
    return problem.empty() ? problem : written.identity() + ": " + problem;
  };
  for (auto& [port, wiring] : map.ports)
    if (std::string problem = problemOf(wiring); !problem.empty())
      return "port " + portName(port) + ": " + problem;
  if (!map.ptt.enabled) return "";
  if (std::string problem = problemOf(map.ptt.line); !problem.empty())
    return "PTT line: " + problem;
  return "";
}

std::string unwiredWarning(uint16_t port) {
  return "port " + portName(port) +
         " has no device: nothing will be keyed; DOTWARD.DEV addresses are hexadecimal";
}

PortRouter::PortRouter(const DeviceMap& map, Pacing& pacing, Notices n) : notices(std::move(n)) {
  std::map<std::string, KeyDevice*> byIdentity;
  for (const auto& [port, wiring] : map.ports) {
    KeyDevice*& device = byIdentity[wiring.identity()];
    const std::string subject = "port " + portName(port) + ": " + wiring.describe();
    if (device == nullptr) {
      devices.push_back(makeKeyDevice(wiring, pacing, subject, notices));
      device = devices.back().get();
    }
    auto w = std::make_unique<Wired>();
    w->port = port;
    w->device = device;
    w->subject = subject;
    w->end = wiring.end;
    w->path = wiring.device;
    wired.push_back(std::move(w));
  }
  std::sort(wired.begin(), wired.end(),
            [](const auto& a, const auto& b) { return a->port < b->port; });
  if (!map.keyingLog.empty()) {
    keyingLogSubject = "keying log " + map.keyingLog;
    keyingLog = makeKeyLog(map.keyingLog, pacing, keyingLogSubject, notices);
    keyingLogPath = map.keyingLog;
  }
  if (map.ptt.enabled) {
    // A PTT line on a keyed device (RTS beside a DTR key, a data bit of the key's port)
    // shares its opening, and owns its bits of every byte written there.
    const std::string identity = map.ptt.line.identity();
    pttDevice = byIdentity.count(identity) != 0 ? byIdentity[identity] : nullptr;
    if (pttDevice == nullptr) {
      pttOwnDevice =
          makeKeyDevice(map.ptt.line, pacing, "PTT line: " + map.ptt.line.describe(), notices);
      pttDevice = pttOwnDevice.get();
    }
    pttDevice->pttMask = map.ptt.mask;
    pttSubject = "PTT line: " + map.ptt.line.describe();
    ptt = std::make_unique<PttLine>(*pttDevice, &pttRest, map.ptt.leadMs / 1000.0,
                                    map.ptt.tailMs / 1000.0, map.ptt.holdCycle, pacing,
                                    keyingLog.get());
  }
}

PortRouter::~PortRouter() {
  if (watch) watch->stop();
  if (ptt) ptt->stopTimer();
  if (pttOwnDevice) pttOwnDevice->close();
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

bool PortRouter::keyed() const {
  if (ptt && ptt->on()) return true;
  for (const auto& w : wired)
    if (w->down.load(std::memory_order_relaxed)) return true;
  return false;
}

int PortRouter::releaseByteOf(uint16_t port) const {
  const Wired* w = find(port);
  return w != nullptr ? w->release.load() : -1;
}

Fault PortRouter::openKeyingLog() {
  if (!keyingLog || keyingLogStopped) return {};
  if (int error = keyingLog->open()) return openFault(keyingLogSubject, keyingLogPath, error);
  if (guardian != nullptr && !keyingLogGuarded) {
    guardian->keyingLog(keyingLog->handle().fd);
    keyingLogGuarded = true;
  }
  return {};
}

Fault PortRouter::logWrite(uint16_t port, uint8_t byte) {
  if (!keyingLog || keyingLogStopped) return {};
  if (Fault fault = openKeyingLog()) return fault;
  if (int error = keyingLog->write(port, byte)) stopKeyingLog(error);
  return {};
}

// The keying log is a side matter, like a recording: a full disk stops it, not the beacon.
// Closed here, it keeps its whole lines, and the PTT line writes to it no more either.
void PortRouter::stopKeyingLog(int error) {
  keyingLogStopped = true;
  keyingLog->close();
  if (notices)
    notices(keyingLogSubject + " stopped: " + std::strerror(error) + "; keying goes on without it");
}

void PortRouter::guard(Wired& target, uint8_t releaseByte) {
  if (guardian == nullptr || target.guarded) return;
  DeviceHandle handle = target.device->handle();
  if (handle.fd < 0 && handle.kind != HeldKind::raw) return;
  handle.pttMask = target.device->pttMask;
  guardian->hold(target.port, handle, releaseByte, target.end);
  target.guarded = true;
  // The guardian learns that this port's release now drops the PTT line too.
  if (target.device == pttDevice && pttGuarded && pttPort < 0) {
    pttPort = target.port;
    DeviceHandle line = pttDevice->handle();
    line.pttMask = pttDevice->pttMask;
    guardian->ptt(line, pttPort);
  }
}

void PortRouter::watchDevices(std::function<void()> lost) {
  lostHook = std::move(lost);
  watch = std::make_unique<DeviceWatch>([this](int tag, int error) { deviceLost(tag, error); });
}

void PortRouter::watchOpened(KeyDevice& device, int tag) {
  if (!watch || std::find(watched.begin(), watched.end(), &device) != watched.end()) return;
  const DeviceHandle handle = device.handle();
  if (handle.fd < 0 || handle.kind == HeldKind::log) return;  // a GPIO line not requested yet
  // A hung-up tty answers every call with EIO; a device that is gone, ENODEV.
  const int error = handle.kind == HeldKind::serial ? EIO : ENODEV;
  if (watch->add(handle.fd, tag, error, handle.kind == HeldKind::gpio)) watched.push_back(&device);
}

void PortRouter::deviceLost(int tag, int error) {
  KeyDevice* device = tag < static_cast<int>(wired.size()) ? wired[tag]->device : pttDevice;
  KeyDevice* none = nullptr;
  if (!lostDevice.compare_exchange_strong(none, device)) return;
  lostTag = tag;
  lostError = error;
  if (ptt && device == pttDevice) ptt->lose(error);
  // The keys first, then the word.
  releaseFromSignal();
  const Fault fault = lostFault();
  if (notices)
    notices(fault.subject + " lost (" + std::strerror(error) +
            "): every key is up, and the keyer ends");
  if (lostHook) lostHook();
}

Fault PortRouter::lostFault() const {
  const int error = lostError.load();
  if (error == 0) return {};
  const int tag = lostTag.load();
  return deviceFault(tag < static_cast<int>(wired.size()) ? wired[tag]->subject : pttSubject,
                     error);
}

Fault PortRouter::afterLoss() {
  Fault fault = lostFault();
  // A write begun as the loss was seen may have keyed after the watch's release.
  if (fault) releaseFromSignal();
  return fault;
}

int PortRouter::openPtt() {
  if (int error = pttDevice->open()) return error;
  watchOpened(*pttDevice, static_cast<int>(wired.size()));
  if (guardian == nullptr || pttGuarded) return 0;
  DeviceHandle line = pttDevice->handle();
  if (line.fd < 0) return 0;  // a GPIO line is requested by its first write
  line.pttMask = pttDevice->pttMask;
  for (const auto& w : wired)
    if (w->device == pttDevice && w->guarded) pttPort = w->port;
  guardian->ptt(line, pttPort);
  pttGuarded = true;
  return 0;
}

Fault PortRouter::keyAndPtt(Wired& target, uint8_t byte, uint8_t releaseByte) {
  const bool down = byte != releaseByte;
  if (target.device == pttDevice) pttRest = releaseByte;
  if (down && !ptt->on()) {
    if (int error = openPtt()) return deviceFault(pttSubject, error);
    double waited = 0;
    if (int error = ptt->beforeKey(true, waited)) return deviceFault(pttSubject, error);
    openPtt();  // a GPIO line has its descriptor once the raise has requested it
    if (waited > 0 && leadHook) leadHook(waited);
    if (Fault fault = afterLoss()) return fault;  // lost during the lead
  }
  if (Fault fault = logWrite(target.port, byte)) return fault;
  if (int error = target.device->write(target.port, byte))
    return deviceFault(target.subject, error);
  ptt->afterKey(down);
  return {};
}

void PortRouter::warnUnwired(uint16_t port) {
  if (notices && find(port) == nullptr && warned.insert(port).second) notices(unwiredWarning(port));
}

// A stop and a write never cross: each marks itself, then looks at the other's mark (both
// sequentially consistent), so that at least one of them sees the other.
Fault PortRouter::write(uint16_t port, uint8_t byte, uint8_t releaseByte) {
  writing.fetch_add(1);
  Fault fault;
  if (!keyingStopped.load()) fault = writeKey(port, byte, releaseByte);
  writing.fetch_sub(1);
  return fault;
}

void PortRouter::stopKeying() noexcept {
  keyingStopped.store(true);
  while (writing.load() != 0) sched_yield();
  releaseFromSignal();
}

Fault PortRouter::writeKey(uint16_t port, uint8_t byte, uint8_t releaseByte) {
  watchdogPing();  // a long dash on a port is a loop of writes alone
  // Without a guardian that holds the devices, keying stops (the keys are already up).
  if (guardian != nullptr)
    if (const int error = guardian->lost()) return deviceFault("the guardian process", error);
  if (Fault fault = afterLoss()) return fault;
  Wired* target = find(port);
  // With a PTT line the keying log has the key byte when the key gets it, after the lead.
  if (Fault fault = ptt && target != nullptr ? openKeyingLog() : logWrite(port, byte)) return fault;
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
  if (ptt) {
    std::lock_guard<std::mutex> held(ptt->lock());
    if (Fault fault = keyAndPtt(*target, byte, releaseByte)) return fault;
  } else if (int error = target->device->write(port, byte)) {
    return deviceFault(target->subject, error);
  }
  target->down = byte != releaseByte;
  // A keyer stopped between the look above and this write finds, once continued, that its
  // guardian put every key up meanwhile: the key goes straight back up, and keying ends.
  if (guardian != nullptr && target->down)
    if (const int error = guardian->lost()) {
      (void)target->device->write(port, releaseByte);
      target->down = false;
      return deviceFault("the guardian process", error);
    }
  // After the write: the heartbeat never delays a key edge.
  if (guardian != nullptr) guardian->beat();
  // A GPIO line has its descriptor only once the first write has requested it.
  guard(*target, releaseByte);
  const auto at = std::find_if(wired.begin(), wired.end(),
                               [target](const auto& w) { return w.get() == target; });
  watchOpened(*target->device, static_cast<int>(at - wired.begin()));
  if (keyHook) keyHook(port, byte != releaseByte);
  // After the write, so that the notice never delays the first key edge.
  if (before < 0 && notices) notices(target->subject);
  if (ptt && !pttNoticed && notices && ptt->on()) notices(pttSubject);
  if (ptt && ptt->on()) pttNoticed = true;
  return {};
}

// The key first, then the PTT line: the key is never down while the line is off.
void PortRouter::releaseAll() {
  if (watch) watch->stop();
  if (ptt) ptt->stopTimer();
  for (const auto& w : wired) {
    const int release = w->release;
    if (release < 0 || !w->device->opened || w->device == lostDevice.load()) continue;
    const uint8_t end = static_cast<uint8_t>(w->end >= 0 ? w->end : release);
    if (w->device == pttDevice) pttRest = end;
    if (w->device->write(w->port, end) == 0 && keyingLog && keyingLog->opened)
      keyingLog->write(w->port, end);
  }
  if (ptt) ptt->finish();
  if (pttOwnDevice) pttOwnDevice->close();
  for (auto& device : devices) device->close();
  if (keyingLog) keyingLog->close();
}

void PortRouter::releaseFromSignal() noexcept {
  for (const auto& w : wired) {
    const int release = w->release;
    if (release < 0 || w->device == lostDevice.load()) continue;
    const uint8_t end = static_cast<uint8_t>(w->end >= 0 ? w->end : release);
    if (w->device == pttDevice) pttRest = end;
    w->device->writeFromSignal(w->port, end);
    if (keyingLog) keyingLog->writeFromSignal(w->port, end);
  }
  if (ptt) ptt->dropFromSignal();
}

std::vector<Fault> PortRouter::releaseLeftOver(const std::map<uint16_t, uint8_t>& keyUp) {
  std::vector<Fault> faults;
  auto said = [&](const std::string& subject, uint8_t byte) {
    if (notices) notices("released " + subject + ": " + std::to_string(byte));
  };
  for (const auto& w : wired) {
    const auto given = keyUp.find(w->port);
    if (given == keyUp.end()) continue;
    const uint8_t byte = static_cast<uint8_t>(w->end >= 0 ? w->end : given->second);
    if (w->device == pttDevice) pttRest = byte;
    if (int error = w->device->open()) {
      faults.push_back(openFault(w->subject, w->path, error));
      continue;
    }
    w->release = byte;
    if (int error = w->device->write(w->port, byte)) {
      faults.push_back(deviceFault(w->subject, error));
      continue;
    }
    if (Fault fault = logWrite(w->port, byte)) faults.push_back(fault);
    said(w->subject, byte);
  }
  if (ptt) {
    const int rest = pttRest;
    if (int error = pttDevice->open()) {
      faults.push_back(openFault(pttSubject, "", error));
    } else if (int error = pttDevice->writePtt(false, static_cast<uint8_t>(rest < 0 ? 0 : rest))) {
      faults.push_back(deviceFault(pttSubject, error));
    } else {
      if (keyingLog && keyingLog->opened) keyingLog->writePtt(false, 0);
      said(pttSubject, 0);
    }
  }
  if (pttOwnDevice) pttOwnDevice->close();
  for (auto& device : devices) device->close();
  if (keyingLog) keyingLog->close();
  return faults;
}

void PortRouter::dropPtt() {
  if (ptt) ptt->dropNow();
}

void PortRouter::dropPttOnTime() {
  if (ptt) ptt->startTimer();
}

void PortRouter::dropPttIfDue() {
  if (ptt) ptt->dropIfDue();
}

void PortRouter::endPttHold() {
  if (ptt) ptt->endHold();
}

void PortRouter::pttKeyRead() {
  if (ptt) ptt->keyRead();
}

Fault PortRouter::pttForTone(double start, double seconds, bool ahead, double& begins) {
  begins = start;
  if (!ptt || keyingStopped.load()) return {};
  if (guardian != nullptr)
    if (const int error = guardian->lost()) return deviceFault("the guardian process", error);
  {
    std::lock_guard<std::mutex> held(ptt->lock());
    if (Fault fault = afterLoss()) return fault;
    if (int error = openPtt()) return deviceFault(pttSubject, error);
    if (int error = ptt->beforeTone(start, seconds, ahead, begins))
      return deviceFault(pttSubject, error);
    openPtt();  // a GPIO line has its descriptor once the raise has requested it
  }
  if (guardian != nullptr) guardian->beat();
  return {};
}

}  // namespace dotward::linux_machine
