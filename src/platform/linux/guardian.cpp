// The guardian process and the keyer's messages to it.
//
// Uses socketpair, fork, sendmsg/recvmsg with SCM_RIGHTS, poll, prctl(PR_SET_PDEATHSIG),
// setpgid, close_range, and per device (and the PC speaker's SND_TONE or KIOCSOUND):
// TIOCMBIS/TIOCMBIC/TIOCMGET, PPWDATA/PPRDATA, the GPIO line's set/get-values ioctls,
// ioperm/outb/inb, write/pread on a key log.
#include "platform/linux/guardian.h"

#include <fcntl.h>
#include <linux/ppdev.h>
#include <poll.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>

#include "platform/linux/tone_device.h"
#include "platform/linux/write_all.h"

#if defined(__x86_64__) || defined(__i386__)
#include <sys/io.h>
#define DOTWARD_RAW_IO 1
#endif

namespace dotward::linux_machine {

namespace {

// ---- the keyer's side ----

void tell(GuardianLink& link, const GuardianMessage& message, int fd) noexcept {
  if (link.socket < 0) return;
  GuardianMessage copy = message;
  iovec data{&copy, sizeof copy};
  alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int))] = {};
  msghdr header{};
  header.msg_iov = &data;
  header.msg_iovlen = 1;
  if (fd >= 0) {
    header.msg_control = control;
    header.msg_controllen = sizeof control;
    cmsghdr* c = CMSG_FIRSTHDR(&header);
    c->cmsg_level = SOL_SOCKET;
    c->cmsg_type = SCM_RIGHTS;
    c->cmsg_len = CMSG_LEN(sizeof(int));
    std::memcpy(CMSG_DATA(c), &fd, sizeof fd);
  }
  ssize_t sent;
  do {
    sent = sendmsg(link.socket, &header, MSG_DONTWAIT | MSG_NOSIGNAL);
  } while (sent < 0 && errno == EINTR);
  if (sent < 0 && errno != EAGAIN) {
    // The guardian is gone: keying goes on without it, and it is not left a zombie.
    const int saved = errno;
    ::close(link.socket);
    link.socket = -1;
    if (link.pid > 0 && waitpid(link.pid, nullptr, WNOHANG) == link.pid) link.pid = -1;
    errno = saved;
  }
}

// ---- the guardian's side ----

volatile sig_atomic_t keyerDied = 0;
void onKeyerDeath(int) { keyerDied = 1; }

double monotonicNow() {
  timespec t;
  clock_gettime(CLOCK_MONOTONIC, &t);
  return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}

HeldPort* findHeld(GuardianState& state, uint16_t port) {
  for (int i = 0; i < state.count; ++i)
    if (state.held[i].port == port) return &state.held[i];
  return nullptr;
}

void closeHeld(HeldPort& held) {
  if (held.fd >= 0) ::close(held.fd);
  if (held.readFd >= 0) ::close(held.readFd);
  held.fd = held.readFd = -1;
}

void logLine(int fd, uint16_t port, uint8_t byte) {
  timespec now;
  clock_gettime(CLOCK_MONOTONIC, &now);
  char line[64];
  writeAll(fd, {line, formatKeyLogLine(line, now, port, byte, "guardian")});
}

bool grantIo([[maybe_unused]] uint16_t port) {
#ifdef DOTWARD_RAW_IO
  return ioperm(port, 1, 1) == 0;
#else
  return false;
#endif
}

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
      return byte != (held.release & 3);
    }
    case HeldKind::parport: {
      unsigned char data = 0;
      if (ioctl(held.fd, PPRDATA, &data) != 0) return -1;
      return data != held.release;
    }
    case HeldKind::gpio: {
      const int value = getGpioLine(held.fd);
      return value < 0 ? -1 : value != ((held.release >> held.bit) & 1);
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

// A line for the system log through /dev/log, written without the C library's syslog(3),
// which takes heap.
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

// Leaves the guardian with its socket on descriptor 3, /dev/null on 0 to 2 and nothing
// else open: a terminal, a pipe or a service's journal is not held open by it.
int keepOnlySocket(int socket) {
  int kept = fcntl(socket, F_DUPFD_CLOEXEC, 3);
  int null = ::open("/dev/null", O_RDWR);
  for (int fd = 0; fd <= 2; ++fd)
    if (null >= 0 && null != fd) dup2(null, fd);
  if (kept != 3) {
    dup3(kept, 3, O_CLOEXEC);
    kept = 3;
  }
  // A system call filter may refuse close_range: then one at a time, as far as most go.
  if (close_range(4, ~0U, 0) != 0)
    for (int fd = 4; fd < 4096; ++fd) ::close(fd);
  return kept;
}

[[noreturn]] void runGuardian(int socket, pid_t keyer, double limit) {
  struct sigaction ignore {};
  ignore.sa_handler = SIG_IGN;
  // A service manager or a terminal signals the whole group: the keyer handles those and
  // says so; the guardian waits for its word.
  for (int s : {SIGTERM, SIGINT, SIGHUP, SIGQUIT, SIGTSTP, SIGTTIN, SIGTTOU, SIGPIPE})
    sigaction(s, &ignore, nullptr);
  struct sigaction death {};
  death.sa_handler = onKeyerDeath;
  sigaction(SIGUSR1, &death, nullptr);
  prctl(PR_SET_PDEATHSIG, SIGUSR1);
  setpgid(0, 0);  // out of the keyer's group: a kill of the group still leaves it to unkey
  socket = keepOnlySocket(socket);
  const int systemLog = limit > 0 ? openSystemLog() : -1;

  static GuardianState state;
  double endingSince = -1;
  unsigned sampling = static_cast<unsigned>(getpid()) ^ static_cast<unsigned>(monotonicNow() * 1e6);
  for (;;) {
    if (keyerDied || getppid() != keyer) break;
    pollfd wait{socket, POLLIN, 0};
    const bool watching = limit > 0 && state.count > 0;
    // Samples 150 to 350 ms apart at random: at a fixed rate, keying whose rhythm matched it
    // could show key-down at every sample and be taken for a stuck key.
    sampling = sampling * 1103515245u + 12345u;
    const int ready = poll(&wait, 1, watching ? 150 + static_cast<int>(sampling >> 16) % 201 : -1);
    if (ready < 0 && errno != EINTR) break;
    if (ready > 0) {
      const Heard heard = guardianReceive(socket, state);
      if (heard == Heard::cleanEnd) _exit(0);
      if (heard == Heard::keyerGone) break;
    }
    if (!watching) continue;
    const double now = monotonicNow();
    if (endingSince >= 0) {
      // A keyer that does not end on SIGTERM is hung: the socket closes with SIGKILL, and
      // the ports are released again below.
      if (now - endingSince > 2) kill(keyer, SIGKILL);
      continue;
    }
    const int stuck = guardianFindStuck(state, now, limit);
    if (stuck >= 0) {
      guardianRelease(state);
      logStuck(systemLog, static_cast<uint16_t>(stuck), limit);
      kill(keyer, SIGTERM);
      endingSince = now;
    }
  }
  // The keyer is gone, or going. What it sent before it went is still in the socket: a
  // clean end there (a handled signal ends the process just after saying so) is honoured.
  for (;;) {
    const Heard heard = guardianReceive(socket, state, false);
    if (heard == Heard::cleanEnd) _exit(0);
    if (heard == Heard::keyerGone) break;
  }
  guardianRelease(state);
  _exit(0);
}

}  // namespace

GuardianLink startGuardian(double longestKeyDown) {
  int pair[2];
  if (socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, pair) != 0) return {};
  const pid_t keyer = getpid();
  const pid_t pid = fork();
  if (pid < 0) {
    const int saved = errno;
    ::close(pair[0]);
    ::close(pair[1]);
    errno = saved;
    return {};
  }
  if (pid == 0) {
    ::close(pair[0]);
    runGuardian(pair[1], keyer, longestKeyDown);
  }
  ::close(pair[1]);
  // The keyer has no other child: one that ends (a guardian killed alone) is reaped at once.
  struct sigaction child {};
  child.sa_handler = SIG_DFL;
  child.sa_flags = SA_NOCLDWAIT;
  sigaction(SIGCHLD, &child, nullptr);
  return {pair[0], pid};
}

void guardianHold(GuardianLink& link, uint16_t port, const DeviceHandle& device,
                  uint8_t release) noexcept {
  tell(link, {GuardianWord::hold, device.kind, device.bit, release, port}, device.fd);
}

void guardianReleaseChanged(GuardianLink& link, uint16_t port, uint8_t release) noexcept {
  tell(link, {GuardianWord::release, HeldKind::log, 0, release, port}, -1);
}

void guardianKeyingLog(GuardianLink& link, int fd) noexcept {
  tell(link, {GuardianWord::keyingLog, HeldKind::log, 0, 0, 0}, fd);
}

void guardianSpeaker(GuardianLink& link, int fd, bool evdev) noexcept {
  tell(link, {GuardianWord::speaker, HeldKind::log, static_cast<uint8_t>(evdev), 0, 0}, fd);
}

void guardianCleanEnd(GuardianLink& link) noexcept {
  tell(link, {GuardianWord::cleanEnd, HeldKind::log, 0, 0, 0}, -1);
  if (link.socket >= 0) ::close(link.socket);
  link.socket = -1;
}

void guardianEnd(GuardianLink& link) {
  guardianCleanEnd(link);
  if (link.pid <= 0) return;
  for (int i = 0; i < 1000; ++i) {
    const pid_t done = waitpid(link.pid, nullptr, WNOHANG);
    if (done == link.pid || (done < 0 && errno == ECHILD)) {
      link.pid = -1;
      return;
    }
    timespec millisecond{0, 1000000};
    nanosleep(&millisecond, nullptr);
  }
  // It was told the ports are released: ending it writes nothing.
  kill(link.pid, SIGKILL);
  waitpid(link.pid, nullptr, 0);
  link.pid = -1;
}

Heard guardianReceive(int socket, GuardianState& state, bool wait) {
  GuardianMessage message;
  iovec data{&message, sizeof message};
  alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int))];
  msghdr header{};
  header.msg_iov = &data;
  header.msg_iovlen = 1;
  header.msg_control = control;
  header.msg_controllen = sizeof control;
  const ssize_t n = recvmsg(socket, &header, MSG_CMSG_CLOEXEC | (wait ? 0 : MSG_DONTWAIT));
  if (n < 0 && errno == EINTR) return Heard::more;
  if (n <= 0) return Heard::keyerGone;
  int fd = -1;
  for (cmsghdr* c = CMSG_FIRSTHDR(&header); c != nullptr; c = CMSG_NXTHDR(&header, c))
    if (c->cmsg_level == SOL_SOCKET && c->cmsg_type == SCM_RIGHTS &&
        c->cmsg_len == CMSG_LEN(sizeof(int)))
      std::memcpy(&fd, CMSG_DATA(c), sizeof fd);
  if (n != static_cast<ssize_t>(sizeof message)) {
    if (fd >= 0) ::close(fd);
    ++state.dropped;
    return Heard::more;
  }
  switch (message.word) {
    case GuardianWord::hold: {
      HeldPort* held = findHeld(state, message.port);
      const bool usable = fd >= 0 || message.kind == HeldKind::raw;
      if (held == nullptr && usable && state.count < maxHeld) held = &state.held[state.count++];
      if (held == nullptr || !usable) {
        if (fd >= 0) ::close(fd);
        ++state.dropped;
        return Heard::more;
      }
      closeHeld(*held);
      *held = HeldPort{message.port, message.kind, message.bit, message.release, fd};
      if (message.kind == HeldKind::log) {
        // The log's own descriptor is write-only; its end is read through a second opening.
        char path[40];
        std::snprintf(path, sizeof path, "/proc/self/fd/%d", fd);
        held->readFd = ::open(path, O_RDONLY | O_CLOEXEC);
      }
      if (message.kind == HeldKind::raw) held->ioAllowed = grantIo(message.port);
      return Heard::more;
    }
    case GuardianWord::release:
      if (HeldPort* held = findHeld(state, message.port)) held->release = message.release;
      break;
    case GuardianWord::keyingLog:
      if (state.keyingLogFd >= 0) ::close(state.keyingLogFd);
      state.keyingLogFd = fd;
      fd = -1;
      break;
    case GuardianWord::speaker:
      if (state.speakerFd >= 0) ::close(state.speakerFd);
      state.speakerFd = fd;
      state.speakerEvdev = message.bit != 0;
      fd = -1;
      break;
    case GuardianWord::cleanEnd:
      if (fd >= 0) ::close(fd);
      return Heard::cleanEnd;
    default:
      ++state.dropped;
      break;
  }
  if (fd >= 0) ::close(fd);
  return Heard::more;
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
        if (!held.ioAllowed) held.ioAllowed = grantIo(held.port);
        if (held.ioAllowed) outb(held.release, held.port);
        written = held.ioAllowed;
#endif
        break;
      case HeldKind::log:
        logLine(held.fd, held.port, held.release);
        written = true;
        break;
    }
    if (written && state.keyingLogFd >= 0) logLine(state.keyingLogFd, held.port, held.release);
    held.downSince = -1;
  }
  if (state.speakerFd >= 0) soundPcSpeaker(state.speakerFd, state.speakerEvdev, 0);
}

int guardianFindStuck(GuardianState& state, double now, double limit) {
  for (int i = 0; i < state.count; ++i) {
    HeldPort& held = state.held[i];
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

void guardianForget(GuardianState& state) {
  for (int i = 0; i < state.count; ++i) closeHeld(state.held[i]);
  state.count = 0;
  if (state.keyingLogFd >= 0) ::close(state.keyingLogFd);
  if (state.speakerFd >= 0) ::close(state.speakerFd);
  state.keyingLogFd = state.speakerFd = -1;
}

}  // namespace dotward::linux_machine
