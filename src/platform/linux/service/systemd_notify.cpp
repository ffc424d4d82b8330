// System calls: sd_notify and sd_watchdog_enabled (a datagram to $NOTIFY_SOCKET),
// clock_gettime(CLOCK_MONOTONIC_COARSE).
#include "platform/linux/service/systemd_notify.h"

#include <systemd/sd-daemon.h>

#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <ctime>
#include <string>

namespace dotward::linux_machine {

namespace {

int64_t coarseNowUs() {
  timespec t;
  clock_gettime(CLOCK_MONOTONIC_COARSE, &t);
  return static_cast<int64_t>(t.tv_sec) * 1'000'000 + t.tv_nsec / 1000;
}

// The ping interval in microseconds, 0 without a watchdog; read from the environment
// once (WATCHDOG_USEC, for this process when WATCHDOG_PID names it or is unset).
int64_t pingEveryUs() {
  static const int64_t every = [] {
    uint64_t usec = 0;
    if (sd_watchdog_enabled(0, &usec) <= 0 || usec == 0) return int64_t{0};
    return static_cast<int64_t>(usec / 4);
  }();
  return every;
}

std::atomic<int64_t> lastPingUs{INT64_MIN / 2};

struct SystemdSupervisor : Supervisor {
  void ready() override {
    sd_notify(0, "READY=1");
    watchdogPing();
  }
  void status(std::string_view text) override {
    // One line: a newline would end the assignment early.
    std::string line = "STATUS=";
    for (char c : text) line += (c == '\n' || c == '\0') ? ' ' : c;
    sd_notify(0, line.c_str());
  }
};

}  // namespace

std::unique_ptr<Supervisor> makeSystemdSupervisor() {
  return std::make_unique<SystemdSupervisor>();
}

bool underServiceManager() {
  const char* socket = std::getenv("NOTIFY_SOCKET");
  return socket != nullptr && *socket != '\0';
}

void extendStartTimeout(unsigned seconds) {
  const std::string line =
      "EXTEND_TIMEOUT_USEC=" + std::to_string(static_cast<uint64_t>(seconds) * 1'000'000);
  sd_notify(0, line.c_str());
}

void watchdogPing() {
  const int64_t every = pingEveryUs();
  if (every == 0) return;
  const int64_t now = coarseNowUs();
  int64_t last = lastPingUs.load(std::memory_order_relaxed);
  if (now - last < every) return;
  if (!lastPingUs.compare_exchange_strong(last, now, std::memory_order_relaxed)) return;
  sd_notify(0, "WATCHDOG=1");
}

int watchdogWaitLimitMs() {
  const int64_t every = pingEveryUs();
  if (every == 0) return -1;
  return static_cast<int>(every / 1000 > 0 ? every / 1000 : 1);
}

}  // namespace dotward::linux_machine
