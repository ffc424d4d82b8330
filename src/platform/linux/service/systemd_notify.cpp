// System calls: sd_notify and sd_watchdog_enabled (a datagram to $NOTIFY_SOCKET),
// clock_gettime(CLOCK_MONOTONIC_COARSE); pthread_self for the keying pulse.
#include "platform/linux/service/systemd_notify.h"

#include <pthread.h>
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

// The keying pulse and the one thread it is taken from (setKeyingPulse).
std::atomic<void (*)()> pulse{nullptr};
pthread_t pulseThread{};
int pulseEveryMs = -1;

struct SystemdSupervisor : Supervisor {
  void ready() override {
    sd_notify(0, "READY=1");
    watchdogPing();
  }
  void status(std::string_view text) override {
    // One line (a newline would end the assignment early) that a terminal shows as it is.
    std::string line = "STATUS=";
    for (char c : text) line += (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) ? ' ' : c;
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

void setKeyingPulse(void (*beat)(), int everyMs) {
  pulseThread = pthread_self();
  pulseEveryMs = beat != nullptr ? everyMs : -1;
  pulse.store(beat);
}

void extendStartTimeout(unsigned seconds) {
  const std::string line =
      "EXTEND_TIMEOUT_USEC=" + std::to_string(static_cast<uint64_t>(seconds) * 1'000'000);
  sd_notify(0, line.c_str());
}

void watchdogPing() {
  if (void (*beat)() = pulse.load(std::memory_order_relaxed);
      beat != nullptr && pthread_equal(pthread_self(), pulseThread))
    beat();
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
  const int pulsed = pulse.load(std::memory_order_relaxed) != nullptr ? pulseEveryMs : -1;
  if (every == 0) return pulsed;
  const int pinged = static_cast<int>(every / 1000 > 0 ? every / 1000 : 1);
  return pulsed > 0 && pulsed < pinged ? pulsed : pinged;
}

}  // namespace dotward::linux_machine
