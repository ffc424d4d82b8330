// The stuck-key watch: each held line read back, and the port key-down longer than the
// limit found.
//
// Uses TIOCMGET, PPRDATA, the GPIO line's get-values ioctl, inb, pread on a key log, and
// a datagram to /dev/log.
#include <linux/ppdev.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <ctime>

#include "platform/linux/guardian/guardian.h"

#if defined(__x86_64__) || defined(__i386__)
#include <sys/io.h>
#define DOTWARD_RAW_IO 1
#endif

namespace dotward::linux_machine {

namespace {

// The byte last logged for `port` in the key log open for reading on `fd`: -1 when the
// log's end holds no line for it.
int lastLoggedByte(int fd, uint16_t port) {
  struct stat info;
  if (fstat(fd, &info) != 0 || info.st_size <= 0) return -1;
  char tail[2048];
  const off_t from = info.st_size > off_t{sizeof tail} ? info.st_size - off_t{sizeof tail} : 0;
  ssize_t n = pread(fd, tail, static_cast<size_t>(info.st_size - from), from);
  if (n <= 0) return -1;
  // Lines from the last: "<seconds> <port, 4 hex digits> <byte>[ mark]\n".
  ssize_t end = n;
  while (end > 0) {
    ssize_t begin = end - 1;
    while (begin > 0 && tail[begin - 1] != '\n') --begin;
    if (begin == 0 && from != 0) return -1;  // a torn first line
    const char* p = static_cast<const char*>(std::memchr(tail + begin, ' ', end - begin));
    if (p != nullptr && p + 6 < tail + end && p[5] == ' ') {
      unsigned logged = 0;
      bool ok = true;
      for (int i = 1; i <= 4; ++i) {
        const char c = p[i];
        const int digit = c >= '0' && c <= '9' ? c - '0' : c >= 'A' && c <= 'F' ? c - 'A' + 10 : -1;
        ok = ok && digit >= 0;
        logged = logged * 16 + static_cast<unsigned>(digit < 0 ? 0 : digit);
      }
      if (ok && logged == port) {
        int byte = 0;
        for (const char* q = p + 6; q < tail + end && *q >= '0' && *q <= '9'; ++q)
          byte = byte * 10 + (*q - '0');
        return byte;
      }
    }
    end = begin - 1;
  }
  return -1;
}

// 1 when the held port's line is not at its release byte, 0 when it is, -1 when it cannot
// be read back.
int keyedNow(const HeldPort& held) {
  switch (held.kind) {
    case HeldKind::serial: {
      int lines = 0;
      if (ioctl(held.fd, TIOCMGET, &lines) != 0) return -1;
      const int byte = ((lines & TIOCM_DTR) ? 1 : 0) | ((lines & TIOCM_RTS) ? 2 : 0);
      return (byte & ~held.pttMask) != (held.release & 3 & ~held.pttMask);
    }
    case HeldKind::parport: {
      unsigned char data = 0;
      if (ioctl(held.fd, PPRDATA, &data) != 0) return -1;
      return (data & ~held.pttMask) != (held.release & ~held.pttMask);
    }
    case HeldKind::gpio: {
      const int value = getGpioLine(held.fd);
      return value < 0 ? -1 : value != ((held.release >> held.bit) & 1);
    }
    case HeldKind::cm108: {
      const int value = getCm108Line(held.fd, held.pin);
      return value < 0 ? -1 : value != (held.release & 1);
    }
    case HeldKind::raw:
#ifdef DOTWARD_RAW_IO
      return held.ioAllowed ? inb(held.port) != held.release : -1;
#else
      return -1;
#endif
    case HeldKind::log: {
      const int byte = held.readFd >= 0 ? lastLoggedByte(held.readFd, held.port) : -1;
      return byte < 0 ? -1 : byte != held.release;
    }
  }
  return -1;
}

}  // namespace

double monotonicNow() {
  timespec t;
  clock_gettime(CLOCK_MONOTONIC, &t);
  return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}

int openSystemLog() {
  int fd = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::strncpy(address.sun_path, "/dev/log", sizeof address.sun_path - 1);
  if (connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

void logStuck(int systemLog, uint16_t port, double limit) {
  char text[160];
  const int n = std::snprintf(text, sizeof text,
                              "<26>dotward[%d]: guardian: port %XH key-down longer than %g s: "
                              "released, keyer ended",
                              static_cast<int>(getpid()), port, limit);
  if (systemLog >= 0 && n > 0)
    ::send(systemLog, text, static_cast<size_t>(n), MSG_DONTWAIT | MSG_NOSIGNAL);
}

int guardianFindStuck(GuardianState& state, double now, double limit) {
  for (int i = 0; i < state.count; ++i) {
    HeldPort& held = state.held[i];
    if (held.ptt) continue;  // a PTT line on for long is not a stuck key
    if (keyedNow(held) != 1) {
      held.downSince = -1;
    } else if (held.downSince < 0) {
      held.downSince = now;
    } else if (now - held.downSince > limit) {
      return held.port;
    }
  }
  return -1;
}

}  // namespace dotward::linux_machine
