// The guardian's loop: started by fork before any device is opened, it takes the keyer's
// messages (each held descriptor with its release byte), and when the keyer's end closes
// without the clean-end word it releases everything; with a stuck-key limit it samples the
// lines between messages and ends a keyer whose key stays down.
//
// Uses socketpair, fork, recvmsg with SCM_RIGHTS, send (the word to a stopped keyer), poll,
// prctl(PR_SET_PDEATHSIG), setpgid, close_range, mlockall, kill, fstat and fcntl on each log
// it is given, /proc/self/oom_score_adj, and a thread of the keyer's that waits on its
// guardian's socket.
#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "platform/linux/guardian/guardian.h"
#include "platform/linux/os/file_device.h"
#include "platform/linux/service/systemd_notify.h"

// glibc 2.36's checked ppoll, the one a hardened build calls, enters the C library by the
// 32-bit-time name whatever _TIME_BITS says: on a 32-bit machine (armhf) it reads the
// 64-bit timeout as two halves and returns at once. There the 64-bit-time entry is named.
#ifdef __USE_TIME_BITS64
extern "C" int __ppoll64(pollfd* fds, nfds_t count, const timespec* timeout, const sigset_t* mask);
#endif

namespace dotward::linux_machine {

namespace {

int pollWithMask(pollfd* fds, nfds_t count, const timespec* timeout, const sigset_t* mask) {
#ifdef __USE_TIME_BITS64
  return __ppoll64(fds, count, timeout, mask);
#else
  return ppoll(fds, count, timeout, mask);
#endif
}

volatile sig_atomic_t keyerDied = 0;
void onKeyerDeath(int) { keyerDied = 1; }
volatile sig_atomic_t watchdogFired = 0;
void onWatchdog(int) { watchdogFired = 1; }

// The out-of-memory killer's score the keyer started with; the guardian keeps it, the keyer
// raises its own above it, so that of the two the keyer goes first.
int startingScore = -10000;

int readScore() {
  char text[16] = {};
  const int fd = ::open("/proc/self/oom_score_adj", O_RDONLY | O_CLOEXEC);
  if (fd < 0) return -10000;
  const ssize_t n = ::read(fd, text, sizeof text - 1);
  ::close(fd);
  return n > 0 ? std::atoi(text) : -10000;
}

void writeScore(int score) {
  if (score < -1000) return;
  char text[16];
  const int n = std::snprintf(text, sizeof text, "%d", score > 1000 ? 1000 : score);
  const int fd = ::open("/proc/self/oom_score_adj", O_WRONLY | O_CLOEXEC);
  if (fd < 0) return;
  (void)!::write(fd, text, static_cast<size_t>(n));
  ::close(fd);
}

HeldPort* findHeld(GuardianState& state, uint16_t port, bool ptt = false) {
  for (int i = 0; i < state.count; ++i)
    if (state.held[i].ptt == ptt && (ptt || state.held[i].port == port)) return &state.held[i];
  return nullptr;
}

// Leaves the guardian with its socket on descriptor 3, /dev/null on 0 and 1 (and on 2 when
// that is a terminal) and nothing else open: a terminal or an input pipe is not held open
// by it.
int keepOnlySocket(int socket) {
  int kept = fcntl(socket, F_DUPFD_CLOEXEC, 3);
  int null = ::open("/dev/null", O_RDWR);
  // Standard error stays where it is not a terminal (a journal, a file, a service's relay):
  // the one notice of a stopped keyer goes there; a screen is the keyer's to draw.
  for (int fd = 0; fd <= 2; ++fd)
    if (null >= 0 && null != fd && (fd != 2 || isatty(2) == 1)) dup2(null, fd);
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
  // A service manager or a terminal signals the whole group, or the whole unit: the keyer
  // handles those and says so; the guardian waits for its word, or for its end.
  for (int s : {SIGTERM, SIGINT, SIGHUP, SIGQUIT, SIGTSTP, SIGTTIN, SIGTTOU, SIGPIPE})
    sigaction(s, &ignore, nullptr);
  // SIGABRT is systemd's watchdog, sent to the whole unit: the keyer stopped answering, and
  // may be unable to run a handler (stopped, or blocked in a device). The guardian puts
  // every key up and ends it.
  struct sigaction watchdog {};
  watchdog.sa_handler = onWatchdog;
  sigaction(SIGABRT, &watchdog, nullptr);
  writeScore(startingScore);
  struct sigaction death {};
  death.sa_handler = onKeyerDeath;
  sigaction(SIGUSR1, &death, nullptr);
  // Both wake the wait below only inside the poll, so that neither is missed just before it.
  sigset_t waking, during;
  sigemptyset(&waking);
  sigaddset(&waking, SIGUSR1);
  sigaddset(&waking, SIGABRT);
  sigprocmask(SIG_SETMASK, &waking, nullptr);  // a guardian forked by the watch had all blocked
  sigemptyset(&during);
  prctl(PR_SET_PDEATHSIG, SIGUSR1);
  setpgid(0, 0);  // out of the keyer's group: a kill of the group still leaves it to unkey
  socket = keepOnlySocket(socket);
  const int systemLog = limit > 0 ? openSystemLog() : -1;

  static GuardianState state;
  double endingSince = -1;
  unsigned sampling = static_cast<unsigned>(getpid()) ^ static_cast<unsigned>(monotonicNow() * 1e6);
  for (;;) {
    if (keyerDied || getppid() != keyer) break;
    if (watchdogFired == 1) {
      // systemd follows the signal with SIGCONT, so a stopped keyer may yet run its own
      // handler: the keys go up now whichever does, and again once the keyer is gone.
      watchdogFired = 2;
      guardianRelease(state);
      kill(keyer, SIGKILL);
    }
    pollfd wait{socket, POLLIN, 0};
    const bool watching = limit > 0 && state.count > 0;
    // Samples 150 to 350 ms apart at random: at a fixed rate, keying whose rhythm matched it
    // could show key-down at every sample and be taken for a stuck key.
    sampling = sampling * 1103515245u + 12345u;
    double waitSeconds = watching ? (150 + static_cast<int>(sampling >> 16) % 201) * 1e-3 : -1;
    // A keyer keying is heard from every heartbeatEvery: woken when its silence is too long.
    if (const double deadline = guardianStallDeadline(state); deadline >= 0) {
      const double left = std::max(0.0, deadline - monotonicNow());
      if (waitSeconds < 0 || left < waitSeconds) waitSeconds = left;
    }
    const timespec timeout{
        static_cast<time_t>(waitSeconds),
        static_cast<long>((waitSeconds - static_cast<time_t>(waitSeconds)) * 1e9)};
    const int ready = pollWithMask(&wait, 1, waitSeconds >= 0 ? &timeout : nullptr, &during);
    if (ready < 0 && errno != EINTR) break;
    if (ready > 0) {
      const Heard heard = guardianReceive(socket, state);
      if (heard == Heard::cleanEnd) _exit(0);
      if (heard == Heard::keyerGone) break;
    }
    const double now = monotonicNow();
    if (const double deadline = guardianStallDeadline(state); deadline >= 0 && now >= deadline)
      guardianReleaseStopped(state, socket, STDERR_FILENO);
    if (!watching) continue;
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
  guardianRelease(state, ReleasePart::lines);
  // The logs once the keyer's end of the socket has closed, which it does only once its
  // last thread has gone: a key log line its writer thread was writing lands before the
  // release's. A thread that cannot end (a write to a disk that hangs) is waited for 2 s.
  const double gone = monotonicNow() + 2;
  for (;;) {
    pollfd end{socket, POLLIN, 0};
    const int left = static_cast<int>((gone - monotonicNow()) * 1000) + 1;
    if (left <= 0 || poll(&end, 1, left) == 0) break;
    const Heard heard = guardianReceive(socket, state, false);
    if (heard == Heard::cleanEnd) _exit(0);
    if (heard == Heard::keyerGone) break;
  }
  guardianRelease(state, ReleasePart::logs);
  _exit(0);
}

}  // namespace

namespace {

// A new guardian on `link`, forked from the calling thread (which must outlive it: it is
// the parent its PR_SET_PDEATHSIG watches); its socket, or -1 with errno set.
int forkGuardian(GuardianLink& link, pid_t& pid) {
  int pair[2];
  if (socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, pair) != 0) return -1;
  const pid_t keyer = getpid();
  pid = fork();
  if (pid < 0) {
    const int saved = errno;
    ::close(pair[0]);
    ::close(pair[1]);
    errno = saved;
    return -1;
  }
  if (pid == 0) {
    ::close(pair[0]);
    // A lock is not inherited across fork: at real time the guardian takes its own.
    if (link.lockMemory) mlockall(MCL_CURRENT | MCL_FUTURE);
    runGuardian(pair[1], keyer, link.limit);
  }
  ::close(pair[1]);
  return pair[0];
}

void say(GuardianLink& link, const std::string& text) {
  if (link.notices) link.notices(text);
}

// The guardian that ended is replaced, holding what it held; false, errno set, when no new
// one could be started and handed everything.
bool replaceGuardian(GuardianLink& link) {
  std::lock_guard<std::mutex> held(link.lock);
  if (link.ending) return true;
  pid_t pid = -1;
  const int socket = forkGuardian(link, pid);
  if (socket < 0) return false;
  if (!guardianReplay(link, socket)) {
    const int saved = errno;
    ::close(socket);  // it holds what it was given, and releases that as it ends
    errno = saved;
    return false;
  }
  const int old = link.socket.exchange(socket);
  if (old >= 0) ::close(old);
  link.pid = pid;
  // A handled signal ended the keyer meanwhile: the new guardian is told so too.
  if (link.ending) guardianCleanEnd(link);
  return true;
}

// Waits on the keyer's end of each guardian in turn: a guardian that ends while the keyer
// runs (killed alone, or by the out-of-memory killer) is replaced at once; one that cannot
// be is said, every key is put up, and the next port write fails.
void watchGuardians(GuardianLink& link) {
  for (;;) {
    int watched = -1;
    {
      std::lock_guard<std::mutex> held(link.lock);
      if (link.ending || link.socket < 0) return;
      watched = fcntl(link.socket, F_DUPFD_CLOEXEC, 0);
    }
    pollfd waits[2] = {{watched, POLLIN, 0}, {link.wake[0], POLLIN, 0}};
    const int ready = watched < 0 ? -1 : poll(waits, 2, -1);
    if (watched >= 0) ::close(watched);
    if (waits[1].revents != 0 || link.ending) return;
    if (ready <= 0) {
      // Out of descriptors, or interrupted: the guardian is still there; look again soon.
      timespec pause{0, 100000000};
      nanosleep(&pause, nullptr);
      continue;
    }
    // The guardian's one word to the keyer: it took the keyer for stopped and put every key
    // up (left in the socket, where the keying thread's own look finds it too). Anything
    // else on its socket is its end.
    GuardianMessage word;
    if (recv(link.socket, &word, sizeof word, MSG_PEEK | MSG_DONTWAIT) == sizeof word &&
        word.word == GuardianWord::stopped) {
      link.lostError = ETIME;
      char limit[16];
      std::snprintf(limit, sizeof limit, "%.1f", silentKeyerLimit);
      say(link,
          "the guardian process " + std::to_string(link.pid.load()) +
              " put every key up: a key was down and the keying had not been heard from for " +
              limit + " s (a stopped keyer); this keyer stops");
      return;
    }
    const pid_t ended = link.pid;
    if (replaceGuardian(link)) {
      if (!link.ending)
        say(link, "the guardian process " + std::to_string(ended) + " ended: a new one, process " +
                      std::to_string(link.pid.load()) + ", holds the keying devices");
      continue;
    }
    const int why = errno != 0 ? errno : EIO;
    link.lostError = why;
    if (link.releaseNow != nullptr) link.releaseNow();
    say(link, "the guardian process " + std::to_string(ended) +
                  " ended and no new one could be started (" + std::strerror(why) +
                  "): every key is up and the keyer stops");
    return;
  }
}

// The link whose heartbeat the keying pulse sends (one keyer, one link).
GuardianLink* pulsed = nullptr;

}  // namespace

void guardianPulseOff(GuardianLink& link) {
  if (pulsed != &link) return;
  setKeyingPulse(nullptr, 0);
  pulsed = nullptr;
}

bool startGuardian(GuardianLink& link, double longestKeyDown) {
  link.limit = longestKeyDown;
  if (startingScore == -10000) startingScore = readScore();
  pid_t pid = -1;
  const int socket = forkGuardian(link, pid);
  if (socket < 0) return false;
  link.socket = socket;
  link.pid = pid;
  // The heartbeat comes from this thread's waits and port writes: the keying thread's.
  pulsed = &link;
  setKeyingPulse([] { guardianBeat(*pulsed); }, static_cast<int>(2000 * heartbeatEvery));
  // The keyer has no other child: one that ends (a guardian killed alone) is reaped at once.
  struct sigaction child {};
  child.sa_handler = SIG_DFL;
  child.sa_flags = SA_NOCLDWAIT;
  sigaction(SIGCHLD, &child, nullptr);
  writeScore(startingScore + 100);
  if (pipe2(link.wake, O_CLOEXEC) != 0) {
    say(link, std::string("no watch on the guardian process (") + std::strerror(errno) +
                  "): one that is killed is not replaced");
    return true;
  }
  // The watch takes no signal: the keyer's handlers run on its other threads. A small stack,
  // so that it fits beside locked memory (priority = realtime).
  sigset_t all, previous;
  sigfillset(&all);
  pthread_sigmask(SIG_BLOCK, &all, &previous);
  pthread_attr_t small;
  pthread_attr_init(&small);
  pthread_attr_setstacksize(&small, 256 * 1024);
  const int failed = pthread_create(
      &link.watch, &small,
      [](void* on) -> void* {
        watchGuardians(*static_cast<GuardianLink*>(on));
        return nullptr;
      },
      &link);
  pthread_attr_destroy(&small);
  pthread_sigmask(SIG_SETMASK, &previous, nullptr);
  link.watching = failed == 0;
  if (failed != 0)
    say(link, std::string("no watch on the guardian process (") + std::strerror(failed) +
                  "): one that is killed is not replaced");
  return true;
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
    case GuardianWord::beat:
      state.heardAt = monotonicNow();
      state.keyed = message.bit != 0;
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
