// The guardian's loop: started by fork before any device is opened, it takes the keyer's
// messages (each held descriptor with its release byte), and when the keyer's end closes
// without the clean-end word it releases everything; with a stuck-key limit it samples the
// lines between messages and ends a keyer whose key stays down.
//
// Uses socketpair, fork, recvmsg with SCM_RIGHTS, poll, prctl(PR_SET_PDEATHSIG), setpgid,
// close_range, kill, and fstat and fcntl on each log it is given.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "platform/linux/guardian/guardian.h"
#include "platform/linux/os/file_device.h"

namespace dotward::linux_machine {

namespace {

volatile sig_atomic_t keyerDied = 0;
void onKeyerDeath(int) { keyerDied = 1; }

HeldPort* findHeld(GuardianState& state, uint16_t port, bool ptt = false) {
  for (int i = 0; i < state.count; ++i)
    if (state.held[i].ptt == ptt && (ptt || state.held[i].port == port)) return &state.held[i];
  return nullptr;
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
  // A service manager or a terminal signals the whole group (SIGABRT: systemd's watchdog):
  // the keyer handles those and says so; the guardian waits for its word.
  for (int s : {SIGTERM, SIGINT, SIGHUP, SIGQUIT, SIGABRT, SIGTSTP, SIGTTIN, SIGTTOU, SIGPIPE})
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
    case GuardianWord::hold:
    case GuardianWord::ptt: {
      const bool ptt = message.word == GuardianWord::ptt;
      HeldPort* held = findHeld(state, message.port, ptt);
      // A log is written only when it cannot block the guardian (file_device.h).
      const bool usable = message.kind == HeldKind::raw ||
                          (fd >= 0 && (message.kind != HeldKind::log || takeFileDevice(fd)));
      if (held == nullptr && usable && state.count < maxHeld) held = &state.held[state.count++];
      if (held == nullptr || !usable) {
        if (fd >= 0) ::close(fd);
        ++state.dropped;
        return Heard::more;
      }
      closeHeld(*held);
      *held = HeldPort{message.port, message.kind, message.bit, message.release, fd};
      held->end = message.end;
      held->pin = message.pin;
      held->pttMask = message.mask;
      held->ptt = ptt;
      held->shared = ptt && message.shared;
      if (message.kind == HeldKind::log && !ptt) {
        // The log's own descriptor is write-only; its end is read through a second opening.
        char path[40];
        std::snprintf(path, sizeof path, "/proc/self/fd/%d", fd);
        held->readFd = ::open(path, O_RDONLY | O_NONBLOCK | O_CLOEXEC);
      }
      if (message.kind == HeldKind::raw) held->ioAllowed = grantPortIo(message.port);
      return Heard::more;
    }
    case GuardianWord::release:
      if (HeldPort* held = findHeld(state, message.port)) held->release = message.release;
      break;
    case GuardianWord::keyingLog:
      if (!takeFileDevice(fd)) {
        ++state.dropped;
        break;
      }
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

}  // namespace dotward::linux_machine
