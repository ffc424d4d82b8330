// The release of each held kind: the byte written back through the descriptor the keyer
// handed over.
//
// Uses TIOCMBIS/TIOCMBIC, PPWDATA, the GPIO line's set-values ioctl, ioperm/outb, the PC
// speaker's SND_TONE or KIOCSOUND, and write on a key log.
#include <linux/ppdev.h>
#include <sys/ioctl.h>
#include <unistd.h>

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

void guardianRelease(GuardianState& state) {
  for (int i = 0; i < state.count; ++i) {
    HeldPort& held = state.held[i];
    bool written = false;
    switch (held.kind) {
      case HeldKind::serial:
        written = setModemLines(held.fd, held.release) == 0;
        break;
      case HeldKind::parport: {
        unsigned char data = held.release;
        written = ioctl(held.fd, PPWDATA, &data) == 0;
        break;
      }
      case HeldKind::gpio:
        written = setGpioLine(held.fd, (held.release >> held.bit) & 1) == 0;
        break;
      case HeldKind::raw:
#ifdef DOTWARD_RAW_IO
        if (!held.ioAllowed) held.ioAllowed = grantPortIo(held.port);
        if (held.ioAllowed) outb(held.release, held.port);
        written = held.ioAllowed;
#endif
        break;
      case HeldKind::log:
        logGuardianLine(held.fd, held.port, held.release);
        written = true;
        break;
    }
    if (written && state.keyingLogFd >= 0)
      logGuardianLine(state.keyingLogFd, held.port, held.release);
    held.downSince = -1;
  }
  if (state.speakerFd >= 0) soundPcSpeaker(state.speakerFd, state.speakerEvdev, 0);
}

void guardianForget(GuardianState& state) {
  for (int i = 0; i < state.count; ++i) closeHeld(state.held[i]);
  state.count = 0;
  if (state.keyingLogFd >= 0) ::close(state.keyingLogFd);
  if (state.speakerFd >= 0) ::close(state.speakerFd);
  state.keyingLogFd = state.speakerFd = -1;
}

}  // namespace dotward::linux_machine
