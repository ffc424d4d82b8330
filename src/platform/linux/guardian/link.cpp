// The keyer's messages to its guardian.
//
// Uses sendmsg with SCM_RIGHTS (MSG_DONTWAIT | MSG_NOSIGNAL) and waitpid.
#include "platform/linux/guardian/link.h"

#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <ctime>

namespace dotward::linux_machine {

namespace {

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

}  // namespace

void guardianHold(GuardianLink& link, uint16_t port, const DeviceHandle& device, uint8_t release,
                  int end) noexcept {
  tell(link,
       {GuardianWord::hold, device.kind, device.bit, release, port, device.pttMask, false,
        static_cast<int16_t>(end), device.pin},
       device.fd);
}

void guardianPtt(GuardianLink& link, const DeviceHandle& device, int sharedPort) noexcept {
  tell(link,
       {GuardianWord::ptt, device.kind, device.bit, 0,
        static_cast<uint16_t>(sharedPort < 0 ? 0 : sharedPort), device.pttMask, sharedPort >= 0, -1,
        device.pin},
       device.fd);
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
