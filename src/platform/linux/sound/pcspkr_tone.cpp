// The PC speaker itself: through the kernel's pcspkr input device (an evdev device with
// SND_TONE), or, where there is none, KIOCSOUND on the virtual console. The speaker
// sounds until told otherwise, so a timer thread silences it when a tone ends with no
// tone after it; both follow the monotonic clock with absolute deadlines.
#include <dirent.h>
#include <fcntl.h>
#include <linux/input.h>
#include <linux/kd.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <thread>

#include "platform/linux/os/os_fault.h"
#include "platform/linux/service/systemd_notify.h"
#include "platform/linux/sound/tone_device.h"
#include "platform/linux/sound/tone_renderer.h"
#include "platform/timer.h"

namespace dotward::linux_machine {

void soundPcSpeaker(int fd, bool evdev, uint16_t divisor) {
  if (evdev) {
    input_event event{};
    event.type = EV_SND;
    event.code = SND_TONE;
    // The input device wants a frequency in Hz, while KIOCSOUND below takes the divisor as it is;
    // 0 means silence to both and must not reach the division.
    event.value = divisor == 0 ? 0 : static_cast<int>(timer::inputClockHz / divisor);
    [[maybe_unused]] ssize_t n = ::write(fd, &event, sizeof event);
  } else {
    ioctl(fd, KIOCSOUND, static_cast<unsigned long>(divisor));
  }
}

namespace {

bool hasTone(int fd) {
  // One bit for each sound code, rounded up to whole longs: with SND_MAX 7 and 64-bit longs, (8 +
  // 63) / 64 gives one.
  unsigned long bits[(SND_MAX + 1 + 8 * sizeof(long) - 1) / (8 * sizeof(long))] = {};
  if (ioctl(fd, EVIOCGBIT(EV_SND, sizeof bits), bits) < 0) return false;
  return (bits[SND_TONE / (8 * sizeof(long))] >> (SND_TONE % (8 * sizeof(long)))) & 1;
}

// An open speaker: the descriptor and whether it takes evdev events or KIOCSOUND.
struct Speaker {
  int fd = -1;
  bool evdev = false;
};

Speaker openSpeaker(const std::string& device) {
  // A named device is the only one tried: if it fails, neither the search nor the console stands
  // in for it.
  if (!device.empty()) {
    int fd = ::open(device.c_str(), O_WRONLY | O_CLOEXEC);
    if (fd >= 0 && hasTone(fd)) return {fd, true};
    if (fd >= 0) ::close(fd);
    return {};
  }
  if (DIR* dir = opendir("/dev/input")) {
    while (dirent* entry = readdir(dir)) {
      if (std::strncmp(entry->d_name, "event", 5) != 0) continue;
      std::string path = std::string("/dev/input/") + entry->d_name;
      int fd = ::open(path.c_str(), O_WRONLY | O_CLOEXEC);
      if (fd >= 0 && hasTone(fd)) {
        closedir(dir);
        return {fd, true};
      }
      if (fd >= 0) ::close(fd);
    }
    closedir(dir);
  }
  for (const char* console : {"/dev/tty0", "/dev/console"}) {
    int fd = ::open(console, O_WRONLY | O_NOCTTY | O_CLOEXEC);
    // Setting silence doubles as the test that this console takes KIOCSOUND.
    if (fd >= 0 && ioctl(fd, KIOCSOUND, 0) == 0) return {fd, false};
    if (fd >= 0) ::close(fd);
  }
  return {};
}

// Sounds `divisor` (0: silence); async-signal-safe.
void sound(const Speaker& speaker, uint16_t divisor) {
  soundPcSpeaker(speaker.fd, speaker.evdev, divisor);
}

struct PcSpeakerTone : SpeakerTone {
  std::string device;
  Pacing& pacing;
  Speaker speaker;
  std::mutex mutex;
  std::condition_variable changed;
  double toneEnd = 0;  // on the pacing's clock
  bool sounding = false;
  bool quit = false;
  std::thread timer;
  DeviceKeeper* guardian = nullptr;

  PcSpeakerTone(std::string d, Pacing& p) : device(std::move(d)), pacing(p) {}
  ~PcSpeakerTone() override {
    if (speaker.fd < 0) return;
    {
      std::lock_guard lock(mutex);
      quit = true;
    }
    changed.notify_all();
    // The thread must be gone before the descriptor is closed, since it writes to it.
    timer.join();
    sound(speaker, 0);
    ::close(speaker.fd);
  }

  Fault open() {
    if (speaker.fd >= 0) return {};
    // Cleared so that a search that ends without a failed call reports ENODEV, not an older error.
    errno = 0;
    speaker = openSpeaker(device);
    if (speaker.fd < 0)
      return deviceFault("pcspkr " + (device.empty() ? std::string("(none found)") : device),
                         errno != 0 ? errno : ENODEV);
    // The guardian learns of the descriptor only here, so guardWith() has to come before the first
    // open.
    if (guardian != nullptr) guardian->speaker(speaker.fd, speaker.evdev);
    timer = std::thread([this] { run(); });
    return {};
  }

  // Waits on `changed` until `t` on the pacing's clock, or until notified.
  void waitUntil(std::unique_lock<std::mutex>& lock, double t) {
    changed.wait_for(lock, std::chrono::duration<double>(t - pacing.now()));
  }
  // The keying thread waits here through a long dash: it wakes for its pulse, which goes
  // before each wait, never between the tone's end and what follows it.
  void waitForEnd(std::unique_lock<std::mutex>& lock) {
    const int limit = watchdogWaitLimitMs();
    for (double now; (now = pacing.now()) < toneEnd;) {
      watchdogPing();
      waitUntil(lock, limit > 0 ? std::min(toneEnd, now + limit * 1e-3) : toneEnd);
    }
  }

  void run() {
    std::unique_lock lock(mutex);
    while (!quit) {
      // If play() has already chained another tone, toneEnd lies ahead again and the speaker is
      // left sounding, without a gap.
      if (sounding && pacing.now() >= toneEnd) {
        sound(speaker, 0);
        sounding = false;
      }
      if (sounding)
        waitUntil(lock, toneEnd);
      else
        changed.wait(lock);
    }
  }

  Fault play(uint16_t divisor, uint16_t periods) override {
    if (Fault fault = open()) return fault;
    std::unique_lock lock(mutex);
    waitForEnd(lock);
    // With toneEnd at 10.000 s, a wake-up at 10.003 still counts from 10.000, so lateness does not
    // add up over a run of tones; at 10.020 the tone counts from then.
    const double now = pacing.now();
    // Chained to the end of the tone before when it has only just ended.
    const double start = now - toneEnd < 0.005 ? toneEnd : now;
    toneEnd = start + periods * timer::periodSeconds;
    // A tone above hearing is played as silence but keeps its full length, so it serves as a timed
    // pause.
    bool audibleTone = toneFrequency(divisor) <= highestAudible;
    sound(speaker, audibleTone ? divisor : 0);
    sounding = true;
    // Wakes the timer thread to take up the new deadline.
    changed.notify_all();
    return {};
  }
  void stopAll() override {
    if (speaker.fd < 0) return;
    std::lock_guard lock(mutex);
    toneEnd = pacing.now();
    sound(speaker, 0);
    sounding = false;
    changed.notify_all();
  }
  void waitIdle() override {
    if (speaker.fd < 0) return;
    std::unique_lock lock(mutex);
    waitForEnd(lock);
  }
  // Takes no lock, since the interrupted thread may hold it; toneEnd and sounding stay as they
  // were.
  void stopFromSignal() noexcept override {
    if (speaker.fd >= 0) sound(speaker, 0);
  }
  void guardWith(DeviceKeeper& link) override { guardian = &link; }
  Fault ready() override { return open(); }
  double nextStart() override {
    std::lock_guard lock(mutex);
    return std::max(toneEnd, pacing.now());
  }
};

}  // namespace

std::unique_ptr<SpeakerTone> makePcSpeakerTone(const std::string& device, Pacing& pacing) {
  return std::make_unique<PcSpeakerTone>(device, pacing);
}

// Runs the same search as open(), so on the console path it also silences a tone in progress.
bool pcSpeakerPresent(const std::string& device) {
  Speaker speaker = openSpeaker(device);
  if (speaker.fd < 0) return false;
  ::close(speaker.fd);
  return true;
}

}  // namespace dotward::linux_machine
