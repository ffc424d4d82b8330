// The keyer's end of the link to its guardian: one fixed-size record per message over a
// Unix seqpacket socket, a descriptor alongside (SCM_RIGHTS) when one is handed over. A
// send never blocks and never raises SIGPIPE, so a guardian that is gone does not disturb
// keying.
#pragma once

#include <sys/types.h>

#include <cstdint>

#include "platform/linux/ports/keeper.h"

namespace dotward::linux_machine {

enum class GuardianWord : uint8_t {
  hold,       // a port's device opened: its descriptor (none for raw) and release byte
  release,    // a held port's release byte changed
  keyingLog,  // the keying log opened: its descriptor (a guardian line per port released)
  cleanEnd,   // the keyer has released everything itself: exit, writing nothing
  speaker,    // the PC speaker opened: its descriptor; `bit` 1 for evdev, 0 for KIOCSOUND
  ptt,        // the PTT line's device opened: its descriptor, `mask`, `port` when `shared`
};

struct GuardianMessage {
  GuardianWord word = GuardianWord::hold;
  HeldKind kind = HeldKind::log;
  uint8_t bit = 0;  // the GPIO line's bit of the byte
  uint8_t release = 0;
  uint16_t port = 0;
  uint8_t mask = 0;     // the PTT line's bits on this device, left off at the release
  bool shared = false;  // ptt: `port` keys through the same device
  int16_t end = -1;     // hold: the byte written at the end; -1 for the release byte
  uint8_t pin = 0;      // a CM108's GPIO number
};

// The keyer's end. `socket` is -1 when there is no guardian (it could not be started, or the
// keyer has ended it). As a keeper it sends the messages below.
struct GuardianLink : DeviceKeeper {
  int socket = -1;
  pid_t pid = -1;

  GuardianLink() = default;
  GuardianLink(int socket, pid_t pid) : socket(socket), pid(pid) {}
  void hold(uint16_t port, const DeviceHandle& device, uint8_t release, int end) noexcept override;
  void ptt(const DeviceHandle& device, int sharedPort) noexcept override;
  void releaseChanged(uint16_t port, uint8_t release) noexcept override;
  void keyingLog(int fd) noexcept override;
  void speaker(int fd, bool evdev) noexcept override;
};

// The keyer's messages; each one send(2), MSG_DONTWAIT | MSG_NOSIGNAL, its failure ignored
// (a guardian that was killed is reaped). Async-signal-safe.
void guardianHold(GuardianLink& link, uint16_t port, const DeviceHandle& device, uint8_t release,
                  int end = -1) noexcept;
void guardianPtt(GuardianLink& link, const DeviceHandle& device, int sharedPort) noexcept;
void guardianReleaseChanged(GuardianLink& link, uint16_t port, uint8_t release) noexcept;
void guardianKeyingLog(GuardianLink& link, int fd) noexcept;
void guardianSpeaker(GuardianLink& link, int fd, bool evdev) noexcept;
// Tells the guardian the keyer has left every port released, and closes the keyer's end.
// Async-signal-safe; the guardian exits at once without writing.
void guardianCleanEnd(GuardianLink& link) noexcept;
// guardianCleanEnd, then waits for the guardian to exit (at most about a second).
void guardianEnd(GuardianLink& link);

}  // namespace dotward::linux_machine
