// A futex on one word: the keyer's thread sleeps on it with the deadline as its timeout
// (an absolute time on the clock asked for, as clock_nanosleep takes it, the timer slack
// the same), and a break wakes it. Uses futex, clock_nanosleep.
#include "platform/linux/time/wait_break.h"

#include <linux/futex.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdint>

namespace dotward::linux_machine {

namespace {

std::atomic<uint32_t> broken{0};
thread_local bool keyerThread = false;

static_assert(sizeof(std::atomic<uint32_t>) == sizeof(uint32_t));

long futexWait(const timespec& at, bool realtime) {
  const int op = FUTEX_WAIT_BITSET_PRIVATE | (realtime ? FUTEX_CLOCK_REALTIME : 0);
  auto* word = reinterpret_cast<uint32_t*>(&broken);
#if defined(__NR_futex_time64) && !defined(__LP64__)
  // A 32-bit system with 64-bit time: the call that takes a 64-bit timespec.
  struct {
    int64_t seconds;
    int64_t nanoseconds;
  } wide{static_cast<int64_t>(at.tv_sec), static_cast<int64_t>(at.tv_nsec)};
  return syscall(__NR_futex_time64, word, op, 0u, &wide, nullptr, FUTEX_BITSET_MATCH_ANY);
#else
  return syscall(SYS_futex, word, op, 0u, &at, nullptr, FUTEX_BITSET_MATCH_ANY);
#endif
}

}  // namespace

void keyerWaitsHere() noexcept { keyerThread = true; }

void breakKeyerWaits() noexcept {
  broken.store(1);
  syscall(SYS_futex, reinterpret_cast<uint32_t*>(&broken), FUTEX_WAKE_PRIVATE, INT_MAX, nullptr,
          nullptr, 0);
}

bool keyerWaitsBroken() noexcept { return broken.load() != 0; }

void keepKeyerWaits() noexcept { broken.store(0); }

bool sleepUnlessBroken(clockid_t clock, const timespec& at) noexcept {
  if (!keyerThread) {
    while (clock_nanosleep(clock, TIMER_ABSTIME, &at, nullptr) == EINTR) {
    }
    return true;
  }
  for (;;) {
    if (broken.load() != 0) return false;
    if (futexWait(at, clock == CLOCK_REALTIME) != 0 && errno == ETIMEDOUT) return true;
  }
}

}  // namespace dotward::linux_machine
