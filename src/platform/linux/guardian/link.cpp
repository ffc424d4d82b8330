// The keyer's messages to its guardian.
//
// Uses sendmsg with SCM_RIGHTS (MSG_DONTWAIT | MSG_NOSIGNAL), recv (MSG_PEEK),
// fcntl(F_DUPFD_CLOEXEC) and waitpid.
#include "platform/linux/guardian/link.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <ctime>

namespace dotward::linux_machine {

namespace {

// One record on `socket`, `fd` alongside when it is one; false when it could not be sent.
bool sendRecord(int socket, const GuardianMessage& message, int fd) noexcept {
  if (socket < 0) return false;
  // iovec takes a non-const pointer, so the const message is sent from a copy.
  GuardianMessage copy = message;
  iovec data{&copy, sizeof copy};
  alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int))] = {};
  msghdr header{};
  header.msg_iov = &data;
  header.msg_iovlen = 1;
  // Without a descriptor the header carries no control data, and the receiver's fd stays -1.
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
    sent = sendmsg(socket, &header, MSG_DONTWAIT | MSG_NOSIGNAL);
  } while (sent < 0 && errno == EINTR);
  return sent >= 0 || errno == EAGAIN;
}

// The record a new message replaces: the same port's hold, the PTT line's, the keying
// log's or the speaker's; nullptr for a release change, which amends its port's hold.
GuardianLink::Sent* recordFor(GuardianLink& link, const GuardianMessage& message) {
  for (int i = 0; i < link.sentCount; ++i) {
    const GuardianMessage& m = link.sent[i].message;
    // Holds are told apart by port, other words by the word alone: holds on ports 888 and 632 take
    // two slots, while a second ptt message overwrites the first.
    if (m.word == message.word && (m.word != GuardianWord::hold || m.port == message.port))
      return &link.sent[i];
  }
  if (link.sentCount == GuardianLink::maxSent) return nullptr;
  // A fresh slot's fd is -1, so record() finds nothing to close in it.
  return &link.sent[link.sentCount++];
}

void record(GuardianLink& link, const GuardianMessage& message, int fd) {
  // The hold's copy takes the new release byte, so a replay hands a new guardian the current
  // value.
  if (message.word == GuardianWord::release) {
    for (int i = 0; i < link.sentCount; ++i) {
      GuardianMessage& m = link.sent[i].message;
      if (m.word == GuardianWord::hold && m.port == message.port) m.release = message.release;
    }
    return;
  }
  GuardianLink::Sent* kept = recordFor(link, message);
  if (kept == nullptr) return;
  // The slot owns its duplicate: without this close, each reopened device would leak a descriptor.
  if (kept->fd >= 0) ::close(kept->fd);
  kept->message = message;
  kept->fd = fd >= 0 ? fcntl(fd, F_DUPFD_CLOEXEC, 0) : -1;
}

// Recording and sending share one lock, which replaceGuardian holds while it replays and swaps the
// socket: a recorded message is either in the replay or goes to the new socket.
void tell(GuardianLink& link, const GuardianMessage& message, int fd) noexcept {
  std::lock_guard<std::mutex> held(link.lock);
  if (link.ending) return;
  record(link, message, fd);
  // A guardian that is gone is replaced by the watch, which sends it this record too.
  (void)sendRecord(link.socket, message, fd);
}

}  // namespace

// Takes no lock: replaceGuardian calls it with link.lock held, and locking again would deadlock.
// The socket is a parameter because the new one is not yet in link.socket.
bool guardianReplay(GuardianLink& link, int socket) noexcept {
  for (int i = 0; i < link.sentCount; ++i)
    if (!sendRecord(socket, link.sent[i].message, link.sent[i].fd)) return false;
  return true;
}

void guardianHold(GuardianLink& link, uint16_t port, const DeviceHandle& device, uint8_t release,
                  int end) noexcept {
  // The braces fill GuardianMessage by position, so this list must follow the order of its fields.
  tell(link,
       {GuardianWord::hold, device.kind, device.bit, release, port, device.pttMask, false,
        static_cast<int16_t>(end), device.pin},
       device.fd);
}

void guardianPtt(GuardianLink& link, const DeviceHandle& device, int sharedPort) noexcept {
  // A negative sharedPort means none: -1 becomes port 0 with shared false, 888 becomes port 888
  // with shared true.
  tell(link,
       {GuardianWord::ptt, device.kind, device.bit, 0,
        static_cast<uint16_t>(sharedPort < 0 ? 0 : sharedPort), device.pttMask, sharedPort >= 0, -1,
        device.pin},
       device.fd);
}

void guardianReleaseChanged(GuardianLink& link, uint16_t port, uint8_t release) noexcept {
  // HeldKind::log is a filler: for this word guardianReceive uses just the port and the release
  // byte.
  tell(link, {GuardianWord::release, HeldKind::log, 0, release, port}, -1);
}

void guardianKeyingLog(GuardianLink& link, int fd) noexcept {
  tell(link, {GuardianWord::keyingLog, HeldKind::log, 0, 0, 0}, fd);
}

void guardianSpeaker(GuardianLink& link, int fd, bool evdev) noexcept {
  tell(link, {GuardianWord::speaker, HeldKind::log, static_cast<uint8_t>(evdev), 0, 0}, fd);
}

namespace {

double monotonicSeconds() noexcept {
  timespec now;
  clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) * 1e-9;
}

}  // namespace

void guardianBeat(GuardianLink& link) noexcept {
  if (!link.keyed) return;
  const bool keyed = link.keyed();
  const bool told = link.toldKeyed.load(std::memory_order_relaxed);
  if (!keyed && !told) return;
  // A key down at 10.00 s beats at once, a call at 10.05 returns, one at 10.11 beats; a key up at
  // 10.15 is told by the first call after about 10.21.
  const double now = monotonicSeconds();
  // The first key-down after a key-up goes at once; the rest at most every heartbeatEvery.
  if ((told || !keyed) && now - link.beatAt.load(std::memory_order_relaxed) < heartbeatEvery)
    return;
  link.beatAt.store(now, std::memory_order_relaxed);
  link.toldKeyed.store(keyed, std::memory_order_relaxed);
  (void)sendRecord(link.socket.load(std::memory_order_relaxed),
                   {GuardianWord::beat, HeldKind::log, static_cast<uint8_t>(keyed), 0, 0}, -1);
}

void GuardianLink::beat() noexcept { guardianBeat(*this); }

int GuardianLink::lost() const noexcept {
  if (const int error = lostError.load()) return error;
  // Until a heartbeat is this late the guardian cannot have taken the keyer for stopped.
  if (!toldKeyed.load(std::memory_order_relaxed) ||
      monotonicSeconds() - beatAt.load(std::memory_order_relaxed) < 0.9 * silentKeyerLimit)
    return 0;
  // Peeking leaves the word in the socket for the watch, which looks for it too. An empty or
  // closed socket gives another size and returns 0.
  GuardianMessage word;
  const int fd = socket.load();
  if (fd < 0 || recv(fd, &word, sizeof word, MSG_PEEK | MSG_DONTWAIT) != sizeof word) return 0;
  return word.word == GuardianWord::stopped ? ETIME : 0;
}

void guardianCleanEnd(GuardianLink& link) noexcept {
  // Set before the socket is taken: replaceGuardian publishes its socket and then checks ending
  // again, so either the exchange below gets the new socket or the replacer makes this call
  // itself.
  link.ending = true;
  const int socket = link.socket.exchange(-1);
  if (socket < 0) return;
  (void)sendRecord(socket, {GuardianWord::cleanEnd, HeldKind::log, 0, 0, 0}, -1);
  ::close(socket);
}

void guardianEnd(GuardianLink& link) {
  guardianPulseOff(link);
  guardianCleanEnd(link);
  // The watch polls without a timeout, so a byte in the pipe wakes it.
  if (link.watching) {
    const char stop = 1;
    (void)!::write(link.wake[1], &stop, 1);
    pthread_join(link.watch, nullptr);
    link.watching = false;
  }
  // Read after the join, since until then the watch may still store a replacement's pid.
  const pid_t pid = link.pid.exchange(-1);
  if (pid <= 0) return;
  for (int i = 0; i < 1000; ++i) {
    const pid_t done = waitpid(pid, nullptr, WNOHANG);
    // startGuardian sets SA_NOCLDWAIT, so an ended guardian is reaped by the kernel and shows up
    // here as ECHILD.
    if (done == pid || (done < 0 && errno == ECHILD)) return;
    timespec millisecond{0, 1000000};
    nanosleep(&millisecond, nullptr);
  }
  // It was told the ports are released: ending it writes nothing.
  kill(pid, SIGKILL);
  waitpid(pid, nullptr, 0);
}

GuardianLink::~GuardianLink() {
  guardianPulseOff(*this);
  if (watching) guardianEnd(*this);
  // Closed after the watch has been joined, because its replay sends these duplicates.
  for (int i = 0; i < sentCount; ++i)
    if (sent[i].fd >= 0) ::close(sent[i].fd);
  for (int fd : wake)
    if (fd >= 0) ::close(fd);
}

void GuardianLink::hold(uint16_t port, const DeviceHandle& device, uint8_t release,
                        int end) noexcept {
  guardianHold(*this, port, device, release, end);
}
void GuardianLink::ptt(const DeviceHandle& device, int sharedPort) noexcept {
  guardianPtt(*this, device, sharedPort);
}
void GuardianLink::releaseChanged(uint16_t port, uint8_t release) noexcept {
  guardianReleaseChanged(*this, port, release);
}
void GuardianLink::keyingLog(int fd) noexcept { guardianKeyingLog(*this, fd); }
void GuardianLink::speaker(int fd, bool evdev) noexcept { guardianSpeaker(*this, fd, evdev); }

}  // namespace dotward::linux_machine
