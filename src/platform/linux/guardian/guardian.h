// The guardian: a small process forked at start-up that holds a copy of every keying
// device's descriptor with the port's release byte, and writes those bytes when the keyer
// ends without saying so (SIGKILL, the out-of-memory killer, a crash its handler cannot
// finish). With a stuck-key limit it also reads the lines back and ends a keyer that has
// held a key down too long.
//
// Its parts: link.cpp (the keyer's messages), loop.cpp (start, receive, hold, decide),
// release.cpp (the release of each held kind), watch.cpp (the lines read back, the
// stuck-key limit).
#pragma once

#include <sys/types.h>

#include <cstdint>

#include "platform/linux/guardian/link.h"
#include "platform/linux/ports/key_device.h"

namespace dotward::linux_machine {

// Forks the guardian onto `link`; call before any keying device is opened and before any
// thread is started. `longestKeyDown` is the stuck-key limit in seconds (0: none). A key
// down with no heartbeat (guardianBeat) for silentKeyerLimit is put up by the guardian,
// which says so on the keyer's stderr (unless that is a terminal) and tells the keyer: its
// next port write is a "Device unavailable" error. False,
// errno set, when no guardian could be started (the link has no socket). Then a thread of
// the keyer's watches the guardian's socket: a guardian that ends while the keyer runs is
// replaced by a new one with the same devices and limit, said through `link.notices`; where
// that fails, `link.releaseNow` is called and `lost()` has the error. The guardian ignores
// the signals a terminal or a service manager sends a whole group or unit, but SIGABRT (a
// watchdog's): on that one it releases, SIGKILLs the keyer, and releases again once it is gone
// (unless the keyer's own clean end came first). It keeps the keyer's score
// for the out-of-memory killer; the keyer's own goes 100 above.
bool startGuardian(GuardianLink& link, double longestKeyDown);

// The guardian's side, in fixed arrays: no heap once it runs.
inline constexpr int maxHeld = 32;

struct HeldPort {
  uint16_t port = 0;
  HeldKind kind = HeldKind::log;
  uint8_t bit = 0;
  uint8_t release = 0;
  int fd = -1;
  uint8_t pin = 0;         // cm108: the chip's GPIO number
  int end = -1;            // the byte written at the release; -1 for `release`
  uint8_t pttMask = 0;     // bits a PTT line owns on the device: left off, not watched
  bool ptt = false;        // the PTT line itself, not a port
  bool shared = false;     // ptt: `port` keys through the same device
  int readFd = -1;         // a key log opened again for reading, for the stuck-key limit
  double downSince = -1;   // monotonic seconds it was first seen key-down; -1 when up
  bool ioAllowed = false;  // raw: ioperm granted to the guardian
  bool released = false;   // its line was released, its keying log line still to write
};

struct GuardianState {
  HeldPort held[maxHeld];
  int count = 0;
  int keyingLogFd = -1;
  int speakerFd = -1;
  bool speakerEvdev = false;
  int dropped = 0;  // holds beyond maxHeld, or records that were not understood
  // The keyer's last heartbeat: when it came (monotonic seconds; -1 for none) and whether
  // it said a key was down; `stopped` once a silence has been taken for a stopped keyer.
  double heardAt = -1;
  bool keyed = false;
  bool stopped = false;
};

// When the keyer, having said a key is down, is taken for stopped if it says nothing more:
// its last heartbeat's time plus silentKeyerLimit. -1 while its last word was key-up, and
// once it has been taken for stopped.
double guardianStallDeadline(const GuardianState& state);

// A stopped keyer: every key put up (guardianRelease), one line on `noticeFd` (-1: none)
// saying why, and the word `stopped` to the keyer on `socket`, so that a keyer that comes
// back ends with a run-time error rather than keying on.
void guardianReleaseStopped(GuardianState& state, int socket, int noticeFd);

enum class Heard { more, cleanEnd, keyerGone };

// Takes one message from `socket` into `state`, waiting for one when `wait`. keyerGone
// when the keyer's end has closed (or the socket fails, or, without `wait`, holds nothing
// more) without the clean-end word.
Heard guardianReceive(int socket, GuardianState& state, bool wait = true);

// Writes each held port's end byte (its release byte when it has none) through its
// descriptor, a key log line marked "guardian" for a logged port, and one in the keying
// log for each port released; then drops the PTT line (after the key, and with it where
// they share a device) and silences the PC speaker. `lines` does only what keys (the
// devices' lines and the speaker), `logs` the rest afterwards (the key logs' lines and the
// keying log's for the lines released before).
enum class ReleasePart { all, lines, logs };
void guardianRelease(GuardianState& state, ReleasePart part = ReleasePart::all);

// Reads each held port's line back (TIOCMGET, PPRDATA, the GPIO line's value, inb, a key
// log's last line for the port) at monotonic time `now`: a port whose state differs from
// its release byte is key-down. Returns the first port key-down for longer than `limit`
// seconds, or -1. A port that cannot be read back is taken as released.
int guardianFindStuck(GuardianState& state, double now, double limit);

// Closes every descriptor `state` holds.
void guardianForget(GuardianState& state);

// Between the guardian's parts.
// Lets the guardian write and read `port` with in/out (raw port I/O); false where it may not.
bool grantPortIo(uint16_t port);
// Closes a held port's descriptors.
void closeHeld(HeldPort& held);
// The system log (/dev/log) for the stuck-key notice, without syslog(3), which takes heap;
// -1 when there is none.
int openSystemLog();
void logStuck(int systemLog, uint16_t port, double limit);
double monotonicNow();

}  // namespace dotward::linux_machine
