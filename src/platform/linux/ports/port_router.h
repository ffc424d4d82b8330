// The PC's I/O ports on this machine: each write goes to the device the device map wires
// to its address (opened on the first write there), and to the keying log when there is
// one. Writes to an address with nothing behind it are dropped. The first write to each
// address tells the notices what stands behind it, or warns that nothing does.
#pragma once

#include <atomic>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "platform/linux/ports/device_watch.h"
#include "platform/linux/ports/keeper.h"
#include "platform/linux/ports/key_device.h"
#include "platform/linux/ports/ptt.h"
#include "platform/linux/time/pacing.h"
#include "platform/linux/wiring/device_map.h"
#include "platform/linux/wiring/notices.h"
#include "platform/machine.h"

namespace dotward::linux_machine {

class PortRouter : public IoPort {
 public:
  // The key logs take their time from `pacing`; `notices` hears of each address's first
  // write, and of the keying log stopping.
  PortRouter(const DeviceMap& map, Pacing& pacing, Notices notices = {});
  ~PortRouter() override;

  // A fault naming the port and its device ("port 2FCH: serial /dev/ttyS1") when the
  // device behind `port`, or the keying log, cannot be opened, or the device cannot be
  // written. A keying log that cannot be written (a full disk) stops with one notice
  // ("keying log FILE stopped: ...; keying goes on without it"), and keying goes on. The
  // release byte is remembered per port before the device is written.
  Fault write(uint16_t port, uint8_t byte, uint8_t releaseByte) override;

  // Gives the notice that `port` has nothing behind it now, at start-up, rather than at
  // its first write; either way it is given once.
  void warnUnwired(uint16_t port);

  // Gives every port written so far its end byte (the release byte of its last write when
  // it has none), drops the PTT line, then releases and closes every device. Errors are
  // ignored: this is the way out.
  void releaseAll();

  // The same with async-signal-safe calls only; the devices stay open. The logs' release
  // lines wait for flushFromSignal (os/line_writer.h), after the lines queued before them.
  void releaseFromSignal() noexcept;

  // For a keyer and guardian both gone (the service's stop step): gives each port of
  // `keyUp` its end byte, else the byte given there, through a device opened as the keyer
  // opens it (a serial port left at speed 0, a GPIO line requested at that value: nothing
  // is keyed), then drops the PTT line, its device opened if need be, and closes all.
  // `notices` hears of each device released; a fault for each that could not be.
  std::vector<Fault> releaseLeftOver(const std::map<uint16_t, uint8_t>& keyUp);

  // The PTT line ([ptt]): dropped now when the key is up (before a dialog waits); dropped
  // on time by a thread of its own from now on (main's; tests drive dropPttIfDue); and
  // `hook` told of each lead waited before a key-down, so that a paced schedule moves on
  // by as much. Nothing without a PTT line.
  void dropPtt();
  void dropPttOnTime();
  void dropPttIfDue();
  // The PTT line around an audible tone of the speaker that would begin to sound at
  // `start` for `seconds` (see PttLine::beforeTone): `begins` is when it may sound. A fault
  // naming the line when it cannot be raised. Nothing without a PTT line.
  Fault pttForTone(double start, double seconds, bool ahead, double& begins);
  // A slot is waited for: the hold of a cycle ends.
  void endPttHold();
  // A key was read (PttLine::keyRead).
  void pttKeyRead();
  // When the PTT line next has something due, for tests on virtual time (PttLine::dueAt).
  double pttDueAt() { return ptt ? ptt->dueAt() : -1; }
  bool hasPtt() const { return ptt != nullptr; }
  void onLead(std::function<void(double)> hook) { leadHook = std::move(hook); }

  // Watches each device opened from now on, the PTT line's among them, for its loss (a USB
  // adapter unplugged, a chip's driver gone, a serial port hung up). At a loss, within
  // milliseconds: every other port gets its end byte and the PTT line drops (as
  // releaseFromSignal does, the lost device left alone), the notices hear it, `lost` is
  // called (from the watch's thread), and every write and PTT raise from then on gives the
  // loss's fault, having put the keys up again. A key log or raw I/O is never lost.
  void watchDevices(std::function<void()> lost);
  // The loss's fault ("PTT line: cm108 /dev/hidraw0:3", No such device), or none.
  Fault lostFault() const;

  // `hook` hears each byte that reached a port's device, whether it keys down (it is not
  // the port's release byte), on the keying's own thread; set before the first write.
  void onKey(std::function<void(uint16_t port, bool down)> hook) { keyHook = std::move(hook); }

  // From any thread: every later write is dropped, a write under way is let finish, then
  // every port written gets its end byte and the PTT line drops (async-signal-safe calls).
  void stopKeying() noexcept;

  // What the system last asked `port` to be left at: -1 when it was never written.
  int releaseByteOf(uint16_t port) const;

  // Whether a port holds a byte other than its release byte, or the PTT line is up: what a
  // keeper's heartbeat says. Any thread; no system call.
  bool keyed() const;

  // From now on each device opened is handed to `guardian` with its port's release byte,
  // and each change of a port's release byte is told to it. Set before the first write.
  void guardWith(DeviceKeeper& guardian) { this->guardian = &guardian; }

 private:
  struct Wired {
    uint16_t port;
    KeyDevice* device;
    std::string subject;            // "port 2FCH: serial /dev/ttyS1"
    std::string path;               // the device's node or file
    std::atomic<int> release{-1};   // -1 until the first write
    std::atomic<bool> down{false};  // the last byte written differs from its release byte
    int end = -1;                   // the map's end byte; -1 for the release byte
    bool guarded = false;           // handed to the guardian
  };
  Fault keyAndPtt(Wired& target, uint8_t byte, uint8_t releaseByte);
  // Opens the PTT line's device and hands it to the guardian.
  int openPtt();
  Wired* find(uint16_t port);
  const Wired* find(uint16_t port) const;
  Fault logWrite(uint16_t port, uint8_t byte);
  Fault openKeyingLog();
  void stopKeyingLog(int error);
  // Hands the port's device to the guardian once it has a descriptor.
  void guard(Wired& target, uint8_t releaseByte);
  // Has `device` watched once it has a descriptor; `tag` names it to deviceLost.
  void watchOpened(KeyDevice& device, int tag);
  void deviceLost(int tag, int error);
  // The loss's fault with the keys put up again, or none.
  Fault afterLoss();

  std::vector<std::unique_ptr<KeyDevice>> devices;  // one per physical device
  std::vector<std::unique_ptr<Wired>> wired;        // sorted by port, fixed after construction
  std::unique_ptr<KeyDevice> keyingLog;
  std::string keyingLogSubject;
  std::string keyingLogPath;
  Notices notices;
  std::set<uint16_t> warned;  // addresses with nothing behind them that were written
  bool keyingLogGuarded = false;
  bool keyingLogStopped = false;  // a write failed: said once, and keying goes on without it
  DeviceKeeper* guardian = nullptr;
  // The PTT line: its device (a port's, or its own), what it writes for the device's other
  // lines (the key-up byte of the port last written there) and the port that was.
  KeyDevice* pttDevice = nullptr;
  std::unique_ptr<KeyDevice> pttOwnDevice;
  std::unique_ptr<PttLine> ptt;
  std::string pttSubject;
  std::atomic<int> pttRest{-1};
  int pttPort = -1;
  bool pttGuarded = false;
  bool pttNoticed = false;  // the notices have heard what the PTT line is
  std::function<void(double)> leadHook;
  // The watch for lost devices: what it watches, and the first loss (its tag: a wired
  // port's index, or wired.size() for the PTT line's own device).
  std::unique_ptr<DeviceWatch> watch;
  std::vector<KeyDevice*> watched;
  std::function<void()> lostHook;
  std::atomic<KeyDevice*> lostDevice{nullptr};
  std::atomic<int> lostTag{-1};
  std::atomic<int> lostError{0};
  std::function<void(uint16_t, bool)> keyHook;
  std::atomic<bool> keyingStopped{false};
  std::atomic<int> writing{0};  // writes under way, for stopKeying
  Fault writeKey(uint16_t port, uint8_t byte, uint8_t releaseByte);
};

// The warning for a write to `port` with nothing behind it.
std::string unwiredWarning(uint16_t port);

// "2FCH", as the operator's screens write a port address.
std::string portName(uint16_t port);

// Finds what the map names rather than gives: a GPIO line by its name (its chip and offset)
// and cm108:auto (the hidraw node, `chosen` saying how it was chosen); checks through sysfs
// that a named hidraw node is a CM108's. Before anything is opened. "" or the first problem,
// naming the port ("port 2FCH: gpio:GPIO17: no GPIO line is named \"GPIO17\""); the keyer
// refuses to start on it, as on a malformed map. `sysfsRoot` is for the tests. A device
// for which `waited` is true is no problem while it is merely not there yet (no CM108
// present, no chip with the line's name): it is left unresolved, to be waited for.
std::string findNamedDevices(DeviceMap& map, const std::string& sysfsRoot = "/sys",
                             const std::function<bool(const PortWiring&)>& waited = nullptr);
// The same for one device, the speaker being `speaker`; the problem without the port.
// `absent` says whether the problem is only that nothing with the name is there yet.
std::string findNamedDevice(PortWiring& wiring, const SpeakerWiring& speaker,
                            const std::string& sysfsRoot = "/sys", bool* absent = nullptr);

}  // namespace dotward::linux_machine
