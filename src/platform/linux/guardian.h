// The guardian: a small process forked at start-up that holds a copy of every keying
// device's descriptor with the port's release byte, and writes those bytes when the keyer
// ends without saying so (SIGKILL, the out-of-memory killer, a crash its handler cannot
// finish). With a stuck-key limit it also reads the lines back and ends a keyer that has
// held a key down too long.
//
// The two share nothing but a Unix seqpacket socket. The keyer sends one fixed-size record
// per message, a descriptor alongside (SCM_RIGHTS) when it hands one over; a send never
// blocks and never raises SIGPIPE, so a guardian that is gone does not disturb keying.
#pragma once

#include <sys/types.h>

#include <cstdint>

#include "platform/linux/key_device.h"

namespace dotward::linux_machine {

enum class GuardianWord : uint8_t {
  hold,       // a port's device opened: its descriptor (none for raw) and release byte
  release,    // a held port's release byte changed
  keyingLog,  // the keying log opened: its descriptor (a guardian line per port released)
  cleanEnd,   // the keyer has released everything itself: exit, writing nothing
  speaker,    // the PC speaker opened: its descriptor; `bit` 1 for evdev, 0 for KIOCSOUND
};

struct GuardianMessage {
  GuardianWord word = GuardianWord::hold;
  HeldKind kind = HeldKind::log;
  uint8_t bit = 0;  // the GPIO line's bit of the byte
  uint8_t release = 0;
  uint16_t port = 0;
};

// The keyer's end. `socket` is -1 when there is no guardian (it could not be started, or the
// keyer has ended it).
struct GuardianLink {
  int socket = -1;
  pid_t pid = -1;
};

// Forks the guardian; call before any keying device is opened and before any thread is
// started. `longestKeyDown` is the stuck-key limit in seconds (0: none). Returns a link
// without a socket, errno set, when no guardian could be started.
GuardianLink startGuardian(double longestKeyDown);

// The keyer's messages; each one send(2), MSG_DONTWAIT | MSG_NOSIGNAL, its failure ignored
// (a guardian that was killed is reaped). Async-signal-safe.
void guardianHold(GuardianLink& link, uint16_t port, const DeviceHandle& device,
                  uint8_t release) noexcept;
void guardianReleaseChanged(GuardianLink& link, uint16_t port, uint8_t release) noexcept;
void guardianKeyingLog(GuardianLink& link, int fd) noexcept;
void guardianSpeaker(GuardianLink& link, int fd, bool evdev) noexcept;
// Tells the guardian the keyer has left every port released, and closes the keyer's end.
// Async-signal-safe; the guardian exits at once without writing.
void guardianCleanEnd(GuardianLink& link) noexcept;
// guardianCleanEnd, then waits for the guardian to exit (at most about a second).
void guardianEnd(GuardianLink& link);

// The guardian's side, in fixed arrays: no heap once it runs.
inline constexpr int maxHeld = 32;

struct HeldPort {
  uint16_t port = 0;
  HeldKind kind = HeldKind::log;
  uint8_t bit = 0;
  uint8_t release = 0;
  int fd = -1;
  int readFd = -1;         // a key log opened again for reading, for the stuck-key limit
  double downSince = -1;   // monotonic seconds it was first seen key-down; -1 when up
  bool ioAllowed = false;  // raw: ioperm granted to the guardian
};

struct GuardianState {
  HeldPort held[maxHeld];
  int count = 0;
  int keyingLogFd = -1;
  int speakerFd = -1;
  bool speakerEvdev = false;
  int dropped = 0;  // holds beyond maxHeld, or records that were not understood
};

enum class Heard { more, cleanEnd, keyerGone };

// Takes one message from `socket` into `state`, waiting for one when `wait`. keyerGone
// when the keyer's end has closed (or the socket fails, or, without `wait`, holds nothing
// more) without the clean-end word.
Heard guardianReceive(int socket, GuardianState& state, bool wait = true);

// Writes each held port's release byte through its descriptor, a key log line marked
// "guardian" for a logged port, and one in the keying log for each port released; then
// silences the PC speaker.
void guardianRelease(GuardianState& state);

// Reads each held port's line back (TIOCMGET, PPRDATA, the GPIO line's value, inb, a key
// log's last line for the port) at monotonic time `now`: a port whose state differs from
// its release byte is key-down. Returns the first port key-down for longer than `limit`
// seconds, or -1. A port that cannot be read back is taken as released.
int guardianFindStuck(GuardianState& state, double now, double limit);

// Closes every descriptor `state` holds.
void guardianForget(GuardianState& state);

}  // namespace dotward::linux_machine
