// System calls: tcgetattr, tcsetattr, tcflush, poll, read, write.
#include "platform/linux/terminal/tty_input.h"

#include <poll.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>

#include "platform/linux/service/systemd_notify.h"
#include "platform/linux/terminal/tty_terminal.h"

namespace dotward::linux_machine {

namespace {

// What a signal handler needs to put the terminal back: fixed storage, no allocation.
struct RawModeRecord {
  int fd = -1;
  termios saved{};
  int resetFd = -1;
  char reset[64] = {};
  std::size_t resetLength = 0;
  volatile sig_atomic_t active = 0;
};
RawModeRecord rawMode;

void restoreAtExit() { restoreTerminalFromSignal(); }

void readWaiting(TtyInput& in) {
  char buffer[4096];
  ssize_t n = ::read(in.fd, buffer, sizeof buffer);
  if (n > 0) {
    feedKeyBytes(in.decoder, std::string_view(buffer, static_cast<std::size_t>(n)), keyClockNow());
  } else if (n == 0 || (errno != EINTR && errno != EAGAIN)) {
    in.closed = true;  // end of input, or EIO after a hangup
  }
}

}  // namespace

void restoreTerminalFromSignal() {
  if (!rawMode.active) return;
  rawMode.active = 0;
  int savedErrno = errno;
  if (rawMode.resetFd >= 0 && rawMode.resetLength > 0) {
    ssize_t ignored = ::write(rawMode.resetFd, rawMode.reset, rawMode.resetLength);
    (void)ignored;
  }
  ::tcsetattr(rawMode.fd, TCSANOW, &rawMode.saved);
  errno = savedErrno;
}

TtyInput::TtyInput(int fd_, int resetFd, std::string resetSequence) : fd(fd_) {
  termios saved{};
  if (::tcgetattr(fd, &saved) != 0) return;  // not a terminal: read as it is
  rawMode.active = 0;
  rawMode.fd = fd;
  rawMode.saved = saved;
  rawMode.resetFd = resetFd;
  rawMode.resetLength = std::min(resetSequence.size(), sizeof rawMode.reset);
  std::memcpy(rawMode.reset, resetSequence.data(), rawMode.resetLength);
  termios raw = saved;
  ::cfmakeraw(&raw);
  raw.c_cc[VMIN] = 1;
  raw.c_cc[VTIME] = 0;
  if (::tcsetattr(fd, TCSANOW, &raw) != 0) return;
  rawMode.active = 1;
  static bool atExitRegistered = false;
  if (!atExitRegistered) atExitRegistered = std::atexit(restoreAtExit) == 0;
}

TtyInput::~TtyInput() {
  if (rawMode.fd == fd) restoreTerminalFromSignal();
}

KeyTime keyClockNow() {
  return std::chrono::duration_cast<KeyTime>(std::chrono::steady_clock::now().time_since_epoch());
}

std::string pollTtyKey(TtyInput& in, bool* lost) {
  // A few reads at most: a poll must not be held up by a flood of input. They take more
  // than the line discipline holds, so a key typed after a flood is read with it.
  for (int i = 0; i < 4 && !in.closed; ++i) {
    pollfd p{in.fd, POLLIN, 0};
    if (::poll(&p, 1, 0) <= 0 || p.revents == 0) break;
    readWaiting(in);
  }
  const KeyTime now = keyClockNow();
  for (;;) {
    std::string key = takeKey(in.decoder, now);
    if (key.empty() && in.closed) key = takeKeyAtEnd(in.decoder);
    if (key.empty()) break;
    in.lastKeyRepeats = key == in.lastKey ? in.lastKeyRepeats + 1 : 1;
    in.lastKey = key;
    auto& waiting = in.typedAhead;
    if (in.lastKeyRepeats >= heldKeyRepeats && !waiting.empty() && waiting.back() == key) {
      // A held key: its repeats still waiting fold into the one that stays.
      while (waiting.size() >= 2 && waiting[waiting.size() - 2] == key) waiting.pop_back();
      continue;
    }
    if (waiting.size() >= typeAheadKeys) {
      waiting.pop_front();
      if (!in.full && lost != nullptr) *lost = true;
      in.full = true;
    } else {
      in.full = false;
    }
    waiting.push_back(std::move(key));
  }
  if (in.typedAhead.empty()) return "";
  std::string key = std::move(in.typedAhead.front());
  in.typedAhead.pop_front();
  return key;
}

std::optional<std::string> waitTtyKey(TtyInput& in, int wakeFd,
                                      const std::function<void()>& onWake) {
  if (!in.typedAhead.empty()) {
    std::string key = std::move(in.typedAhead.front());
    in.typedAhead.pop_front();
    return key;
  }
  for (;;) {
    std::string key = takeKey(in.decoder, keyClockNow());
    if (!key.empty()) return key;
    if (in.closed) {
      key = takeKeyAtEnd(in.decoder);
      if (!key.empty()) return key;
      return std::nullopt;
    }
    int timeout = -1;
    if (auto left = timeUntilDecided(in.decoder, keyClockNow())) {
      // rounded up, so that the wait ends after the key is decided, not just before
      timeout = static_cast<int>((left->count() + 999) / 1000);
    }
    // Waiting for a key is no hang: the watchdog is told so between polls.
    if (const int limit = watchdogWaitLimitMs(); limit > 0 && (timeout < 0 || timeout > limit))
      timeout = limit;
    pollfd fds[2] = {{in.fd, POLLIN, 0}, {wakeFd, POLLIN, 0}};
    int r = ::poll(fds, wakeFd >= 0 ? 2 : 1, timeout);
    watchdogPing();
    if (r < 0) {
      if (errno != EINTR) in.closed = true;
      continue;
    }
    if (wakeFd >= 0 && fds[1].revents != 0) onWake();
    if (fds[0].revents != 0) readWaiting(in);
  }
}

void discardTtyTypeAhead(TtyInput& in) {
  ::tcflush(in.fd, TCIFLUSH);
  clearKeys(in.decoder);
  in.typedAhead.clear();
  in.full = false;
  in.lastKey.clear();
  in.lastKeyRepeats = 0;
}

}  // namespace dotward::linux_machine
