// The keyer's end of the link to its guardian: one fixed-size record per message over a
// Unix seqpacket socket, a descriptor alongside (SCM_RIGHTS) when one is handed over. A
// send never blocks and never raises SIGPIPE, so a guardian that is gone does not disturb
// keying.
#pragma once

#include <pthread.h>
#include <sys/types.h>

#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>

#include "platform/linux/ports/keeper.h"

namespace dotward::linux_machine {

enum class GuardianWord : uint8_t {
  hold,       // a port's device opened: its descriptor (none for raw) and release byte
  release,    // a held port's release byte changed
  keyingLog,  // the keying log opened: its descriptor (a guardian line per port released)
  cleanEnd,   // the keyer has released everything itself: exit, writing nothing
  speaker,    // the PC speaker opened: its descriptor; `bit` 1 for evdev, 0 for KIOCSOUND
  ptt,        // the PTT line's device opened: its descriptor, `mask`, `port` when `shared`
  beat,       // the keying's heartbeat: `bit` 1 while a key or the PTT line is down
  stopped,    // the guardian's only word to the keyer: no heartbeat came in time, and every
              // key is up
};

struct GuardianMessage {
  GuardianWord word = GuardianWord::hold;
  HeldKind kind = HeldKind::log;
  uint8_t bit = 0;  // the GPIO line's bit of the byte
  uint8_t release = 0;
  uint16_t port = 0;
  uint8_t mask = 0;     // the PTT line's bits on this device, left off at the release
  bool shared = false;  // ptt: `port` keys through the same device
  int16_t end = -1;     // hold: the byte written at the end; -1 for the release byte
  uint8_t pin = 0;      // a CM108's GPIO number
};

// The keyer's end. `socket` is -1 when there is no guardian (it could not be started, or the
// keyer has ended it). As a keeper it sends the messages below, and keeps a copy of what it
// handed over (its own duplicate of each descriptor), so that a guardian that ends with the
// keyer still running is replaced by one holding the same. Not copyable: the watch
// started by startGuardian refers to it.
struct GuardianLink : DeviceKeeper {
  static constexpr int maxSent = 40;
  struct Sent {
    GuardianMessage message;
    int fd = -1;  // the link's own duplicate; -1 for none
  };

  std::atomic<int> socket{-1};
  std::atomic<pid_t> pid{-1};
  // Told, from the watch's thread, what happened to a guardian that ended ("" unless one did).
  std::function<void(const std::string&)> notices;
  // Called, from the watch's thread, when no new guardian could be started: puts every key
  // up at once. The next port write then fails with lost()'s error.
  void (*releaseNow)() = nullptr;

  GuardianLink() = default;
  GuardianLink(const GuardianLink&) = delete;
  GuardianLink& operator=(const GuardianLink&) = delete;
  ~GuardianLink() override;
  void hold(uint16_t port, const DeviceHandle& device, uint8_t release, int end) noexcept override;
  void ptt(const DeviceHandle& device, int sharedPort) noexcept override;
  void releaseChanged(uint16_t port, uint8_t release) noexcept override;
  void keyingLog(int fd) noexcept override;
  void speaker(int fd, bool evdev) noexcept override;
  void beat() noexcept override;
  // lostError, or ETIME when the guardian has said it took the keyer for stopped (see
  // guardianBeat); the socket is looked at only after a second of key-down with no heartbeat.
  int lost() const noexcept override;

  // Whether a key or the PTT line is down now, for the heartbeat; none: never.
  std::function<bool()> keyed;

  // Between the link and the guardian's start (loop.cpp).
  std::mutex lock;  // the records and the socket, against the watch's replacement
  Sent sent[maxSent];
  int sentCount = 0;
  double limit = 0;         // the stuck-key limit each guardian is started with
  bool lockMemory = false;  // the keyer's memory is locked: each guardian locks its own
  std::atomic<bool> ending{false};
  std::atomic<int> lostError{0};
  int wake[2] = {-1, -1};  // written to end the watch
  pthread_t watch{};
  bool watching = false;  // `watch` runs
  // The heartbeat last sent: its monotonic time, and whether it said keyed.
  std::atomic<double> beatAt{-1};
  std::atomic<bool> toldKeyed{false};
};

// How long a key may be down with no heartbeat before the guardian takes the keyer for
// stopped (SIGSTOP, a process stuck in the kernel) and puts every key up; and how often a
// keying keyer beats (every wait is cut to twice this at most, see setKeyingPulse).
inline constexpr double silentKeyerLimit = 1.0;
inline constexpr double heartbeatEvery = 0.1;

// The keying's heartbeat, from the keying thread only (its waits and its port writes),
// never from a thread that would beat on while it is stuck: while `keyed` says a key is
// down, a beat at most every heartbeatEvery, the first at once; one more when it has come
// up. Non-blocking, and between beats no system call (the clock is read through the vDSO).
void guardianBeat(GuardianLink& link) noexcept;
// The keying pulse stops sending `link`'s heartbeat (guardianEnd does this first).
void guardianPulseOff(GuardianLink& link);

// The keyer's messages; each one recorded, then send(2), MSG_DONTWAIT | MSG_NOSIGNAL, its
// failure ignored (a guardian that was killed is replaced by the watch). They take the
// link's lock: not for a signal handler (guardianCleanEnd is).
void guardianHold(GuardianLink& link, uint16_t port, const DeviceHandle& device, uint8_t release,
                  int end = -1) noexcept;
void guardianPtt(GuardianLink& link, const DeviceHandle& device, int sharedPort) noexcept;
void guardianReleaseChanged(GuardianLink& link, uint16_t port, uint8_t release) noexcept;
void guardianKeyingLog(GuardianLink& link, int fd) noexcept;
void guardianSpeaker(GuardianLink& link, int fd, bool evdev) noexcept;
// Tells the guardian the keyer has left every port released, and closes the keyer's end.
// Async-signal-safe; the guardian exits at once without writing, and none is started again.
void guardianCleanEnd(GuardianLink& link) noexcept;
// guardianCleanEnd, then ends the watch and waits for the guardian to exit (at most about
// a second).
void guardianEnd(GuardianLink& link);
// Sends everything the link has handed over so far, each with its descriptor, on `socket`
// (a new guardian's); false when a send failed.
bool guardianReplay(GuardianLink& link, int socket) noexcept;

}  // namespace dotward::linux_machine
