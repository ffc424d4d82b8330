// Uses poll, eventfd, fcntl (F_DUPFD_CLOEXEC) and pthread_sigmask.
#include "platform/linux/ports/device_watch.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <utility>

namespace dotward::linux_machine {

// Polls duplicated descriptors on one background thread and reports the first hang-up or error
// through a callback. add() lists a descriptor under the mutex, starting the thread the first time
// and later waking it through an eventfd. run() copies the list each turn and polls without the
// lock. stop() ends the thread before closing the duplicates.
DeviceWatch::DeviceWatch(std::function<void(int, int)> l) : lost(std::move(l)) {}

DeviceWatch::~DeviceWatch() { stop(); }

bool DeviceWatch::add(int fd, int tag, int error, bool lookAgain) {
  const int copy = fcntl(fd, F_DUPFD_CLOEXEC, 0);
  if (copy < 0) return false;
  std::lock_guard<std::mutex> held(guard);
  // stop() sets this for good, so a stopped watch takes no more descriptors.
  if (stopping) {
    ::close(copy);
    return false;
  }
  if (wakeFd < 0 && (wakeFd = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) < 0) {
    ::close(copy);
    return false;
  }
  watched.push_back({copy, tag, error, lookAgain});
  if (!thread.joinable()) {
    // The keyer's signals are for the main thread, whose handler releases the ports.
    sigset_t all, previous;
    sigfillset(&all);
    // A new thread inherits its creator's mask, so signals are blocked before the start and
    // restored after it.
    pthread_sigmask(SIG_SETMASK, &all, &previous);
    thread = std::thread([this] { run(); });
    pthread_sigmask(SIG_SETMASK, &previous, nullptr);
  } else {
    const uint64_t one = 1;
    (void)!::write(wakeFd, &one, sizeof one);
  }
  return true;
}

void DeviceWatch::stop() {
  {
    std::lock_guard<std::mutex> held(guard);
    stopping = true;
    if (wakeFd >= 0) {
      const uint64_t one = 1;
      (void)!::write(wakeFd, &one, sizeof one);
    }
  }
  // Joined with the mutex free: run() needs it to see `stopping`, and holding it here could
  // deadlock.
  if (thread.joinable()) thread.join();
  std::lock_guard<std::mutex> held(guard);
  for (const Watched& w : watched) ::close(w.fd);
  watched.clear();
  if (wakeFd >= 0) ::close(wakeFd);
  wakeFd = -1;
}

void DeviceWatch::run() {
  std::vector<pollfd> fds;
  std::vector<Watched> now;
  for (;;) {
    bool again = false;
    {
      std::lock_guard<std::mutex> held(guard);
      if (stopping) return;
      now = watched;
      fds.assign(1, pollfd{wakeFd, POLLIN, 0});
    }
    // No events asked: a hang-up and an error are reported whatever is asked, and data
    // coming in (a CM108's input reports) must not wake the watch.
    for (const Watched& w : now) {
      fds.push_back(pollfd{w.fd, 0, 0});
      again = again || w.lookAgain;
    }
    // 0.02 s gives 20 ms; -1 sleeps until a descriptor reports.
    const int timeout = again ? static_cast<int>(lookAgainSeconds * 1000) : -1;
    if (poll(fds.data(), fds.size(), timeout) < 0 && errno != EINTR) return;
    if (fds[0].revents & POLLIN) {
      // Reading resets the eventfd's count; left set, it would make every later poll return at
      // once.
      uint64_t count;
      (void)!::read(wakeFd, &count, sizeof count);
    }
    for (size_t i = 1; i < fds.size(); ++i) {
      if ((fds[i].revents & (POLLHUP | POLLERR | POLLNVAL)) == 0) continue;
      // Slot 0 is the eventfd, so fds[2] belongs to now[1].
      lost(now[i - 1].tag, now[i - 1].error);
      return;
    }
  }
}

}  // namespace dotward::linux_machine
