// The release of each held kind: the byte written back through the descriptor the keyer
// handed over.
//
// Uses TIOCMGET/TIOCMSET, PPWDATA, the GPIO line's set-values ioctl, a CM108's hidraw
// output report, ioperm/outb, the PC
// speaker's SND_TONE or KIOCSOUND, write on a key log, and, for a stopped keyer, a line on
// stderr and send of the word that says so.
#include <linux/ppdev.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <ctime>

#include "platform/linux/guardian/guardian.h"
#include "platform/linux/os/file_device.h"
#include "platform/linux/sound/tone_device.h"

#if defined(__x86_64__) || defined(__i386__)
#include <sys/io.h>
#define DOTWARD_RAW_IO 1
#endif

namespace dotward::linux_machine {

namespace {

void logGuardianLine(int fd, uint16_t port, uint8_t byte) {
  timespec now;
  clock_gettime(CLOCK_MONOTONIC, &now);
  char line[64];
  appendWholeLine(fd, {line, formatKeyLogLine(line, now, port, byte, "guardian")});
}

}  // namespace

bool grantPortIo([[maybe_unused]] uint16_t port) {
#ifdef DOTWARD_RAW_IO
  return ioperm(port, 1, 1) == 0;
#else
  return false;
#endif
}

void closeHeld(HeldPort& held) {
  if (held.fd >= 0) ::close(held.fd);
  if (held.readFd >= 0) ::close(held.readFd);
  held.fd = held.readFd = -1;
}

namespace {

// Writes `byte` through a held descriptor; false when it could not be written.
bool writeHeld(HeldPort& held, uint8_t byte) {
  switch (held.kind) {
    case HeldKind::serial: {
      // TIOCMGET changes nothing on the lines: the one TIOCMSET is the one register write.
      const int kept = modemBitsKept(held.fd);
      return kept >= 0 && setModemLines(held.fd, byte, kept) == 0;
    }
    case HeldKind::parport: {
      unsigned char data = byte;
      return ioctl(held.fd, PPWDATA, &data) == 0;
    }
    case HeldKind::gpio:
      return setGpioLine(held.fd, (byte >> held.bit) & 1) == 0;
    case HeldKind::cm108:
      return setCm108Line(held.fd, held.pin, byte & 1) == 0;
    case HeldKind::raw:
#ifdef DOTWARD_RAW_IO
      if (!held.ioAllowed) held.ioAllowed = grantPortIo(held.port);
      if (held.ioAllowed) outb(byte, held.port);
      return held.ioAllowed;
#else
      return false;
#endif
    case HeldKind::log:
      if (held.ptt) {
        timespec now;
        clock_gettime(CLOCK_MONOTONIC, &now);
        char line[64];
        appendWholeLine(held.fd, {line, formatPttLogLine(line, now, false, "guardian")});
      } else {
        logGuardianLine(held.fd, held.port, byte);
      }
      return true;
  }
  return false;
}

bool isHeldPort(const GuardianState& state, uint16_t port) {
  for (int i = 0; i < state.count; ++i)
    if (!state.held[i].ptt && state.held[i].port == port) return true;
  return false;
}

}  // namespace

// The key first, then the PTT line: the key is never down while the line is off. The lines
// first, the logs after (`part`), so that a log's line may wait for the keyer's last
// thread without holding a key down.
void guardianRelease(GuardianState& state, ReleasePart part) {
  const bool lines = part != ReleasePart::logs, logs = part != ReleasePart::lines;
  // A key that is a key log goes up with its line: a PTT line on a device then waits for
  // it, so that the key is never down while the line is off.
  bool loggedKey = false;
  for (int i = 0; i < state.count; ++i)
    loggedKey = loggedKey || (!state.held[i].ptt && state.held[i].kind == HeldKind::log);
  for (int pass = 0; pass < 2; ++pass) {
    for (int i = 0; i < state.count; ++i) {
      HeldPort& held = state.held[i];
      if (held.ptt != (pass == 1)) continue;
      // A PTT line on a released port's device went off with that port's byte.
      if (held.ptt && held.shared && held.kind != HeldKind::log && isHeldPort(state, held.port))
        continue;
      const int wanted = held.ptt ? 0 : held.end >= 0 ? held.end : held.release;
      const uint8_t byte = static_cast<uint8_t>(wanted & ~held.pttMask);
      // What is written with the logs: a key log's line, and a PTT line after a logged key.
      const bool withLogs = held.kind == HeldKind::log || (held.ptt && loggedKey);
      if (withLogs ? logs : lines) held.released = writeHeld(held, byte);
      if (logs && held.released && state.keyingLogFd >= 0) {
        if (held.ptt) {
          timespec now;
          clock_gettime(CLOCK_MONOTONIC, &now);
          char line[64];
          appendWholeLine(state.keyingLogFd,
                          {line, formatPttLogLine(line, now, false, "guardian")});
        } else {
          logGuardianLine(state.keyingLogFd, held.port, byte);
        }
      }
      if (logs) held.released = false;
      held.downSince = -1;
    }
  }
  if (lines && state.speakerFd >= 0) soundPcSpeaker(state.speakerFd, state.speakerEvdev, 0);
}

double guardianStallDeadline(const GuardianState& state) {
  if (!state.keyed || state.stopped || state.heardAt < 0) return -1;
  return state.heardAt + silentKeyerLimit;
}

void guardianReleaseStopped(GuardianState& state, int socket, int noticeFd) {
  guardianRelease(state);
  state.stopped = true;
  if (noticeFd >= 0) {
    char line[200];
    const int n = std::snprintf(line, sizeof line,
                                "dotward: a key was down and the keyer had not been heard from for "
                                "%.1f s (stopped, or stuck in the kernel): the guardian process "
                                "%d put every key up\n",
                                silentKeyerLimit, static_cast<int>(getpid()));
    if (n > 0)
      (void)!::write(noticeFd, line, static_cast<size_t>(std::min(n, int{sizeof line} - 1)));
  }
  const GuardianMessage word{GuardianWord::stopped};
  (void)!send(socket, &word, sizeof word, MSG_DONTWAIT | MSG_NOSIGNAL);
}

void guardianForget(GuardianState& state) {
  for (int i = 0; i < state.count; ++i) closeHeld(state.held[i]);
  state.count = 0;
  if (state.keyingLogFd >= 0) ::close(state.keyingLogFd);
  if (state.speakerFd >= 0) ::close(state.speakerFd);
  state.keyingLogFd = state.speakerFd = -1;
}

}  // namespace dotward::linux_machine
