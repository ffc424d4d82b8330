// The key log: one line per port write, written whole or not at all (one write(2), and a
// line a full disk cut short is taken back), and formatted without the C library so that
// a signal handler can log too. Only a regular file or /dev/null is opened (file_device.h).
// The lines are stamped when the key changes and written by the writer thread
// (line_writer.h), so that a busy disk delays no key edge: a line the disk cannot take is
// reported at the next write, and a queue that is full leaves lines out (said once) while
// the key keeps its timing; the log's last line is still the key's last state.
// A write that repeats its port's last logged byte within 10 ms is left out: the port long
// dash rewrites the key-down byte millions of times a second, which would fill a disk in
// minutes, while elements and gaps, even at 100 WPM, are further apart than that.
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <ctime>
#include <vector>

#include "platform/linux/os/exclusive_lock.h"
#include "platform/linux/os/file_device.h"
#include "platform/linux/os/line_writer.h"
#include "platform/linux/ports/key_device.h"

namespace dotward::linux_machine {

namespace {

// "<seconds> <who> <byte>[ mark]\n", `who` being the port's four hex digits or "PTT".
size_t formatLine(char* out, const timespec& now, const char* who, uint8_t byte, const char* mark) {
  char digits[24];
  size_t n = 0, len = 0;
  unsigned long long seconds = static_cast<unsigned long long>(now.tv_sec);
  do {
    digits[n++] = static_cast<char>('0' + seconds % 10);
    seconds /= 10;
  } while (seconds != 0);
  while (n > 0) out[len++] = digits[--n];
  out[len++] = '.';
  long nanos = now.tv_nsec;
  for (int i = 8; i >= 0; --i) {
    out[len + static_cast<size_t>(i)] = static_cast<char>('0' + nanos % 10);
    nanos /= 10;
  }
  len += 9;
  out[len++] = ' ';
  for (int i = 0; who[i] != 0 && i < 4; ++i) out[len++] = who[i];
  out[len++] = ' ';
  if (byte >= 100) out[len++] = static_cast<char>('0' + byte / 100);
  if (byte >= 10) out[len++] = static_cast<char>('0' + byte / 10 % 10);
  out[len++] = static_cast<char>('0' + byte % 10);
  if (*mark != 0) out[len++] = ' ';
  for (int i = 0; mark[i] != 0 && i < 16; ++i) out[len++] = mark[i];
  out[len++] = '\n';
  return len;
}

}  // namespace

size_t formatKeyLogLine(char* out, const timespec& now, uint16_t port, uint8_t byte,
                        const char* mark) {
  static const char hex[] = "0123456789ABCDEF";
  char who[5];
  for (int i = 0; i < 4; ++i) who[i] = hex[(port >> (12 - 4 * i)) & 0xF];
  who[4] = 0;
  return formatLine(out, now, who, byte, mark);
}

size_t formatPttLogLine(char* out, const timespec& now, bool on, const char* mark) {
  return formatLine(out, now, "PTT", on ? 1 : 0, mark);
}

namespace {

// To the nearest nanosecond, which a double of monotonic seconds still resolves.
timespec asTimespec(double t) {
  timespec out{};
  out.tv_sec = static_cast<time_t>(t);
  out.tv_nsec = std::lround((t - static_cast<double>(out.tv_sec)) * 1e9);
  if (out.tv_nsec > 999999999) {
    out.tv_sec += 1;
    out.tv_nsec -= 1000000000;
  }
  return out;
}

constexpr double repeatInterval = 0.010;

struct KeyLog : KeyDevice {
  struct Logged {
    uint16_t port;
    uint8_t byte;
    double time;
  };
  std::string path;
  Pacing& pacing;
  std::string subject;
  Notices notices;
  int fd = -1;
  QueuedFile queued;
  std::vector<Logged> last;  // the last line logged for each port

  KeyLog(std::string p, Pacing& c, std::string s, Notices n)
      : path(std::move(p)), pacing(c), subject(std::move(s)), notices(std::move(n)) {
    queued.full = [this] {
      if (notices)
        notices(subject + " is behind: its disk is too slow, and lines are left out until it " +
                "catches up; keying keeps its timing");
    };
  }
  ~KeyLog() override { close(); }

  int open() override {
    if (opened) return 0;
    fd = openFileDevice(path, O_WRONLY | O_CREAT | O_APPEND);
    if (fd < 0) return errno;
    // Before any ioctl or write: a second keyer must not touch a device one holds.
    if (lockExclusively(fd) != 0) {
      ::close(fd);
      fd = -1;
      return EWOULDBLOCK;
    }
    queued.fd = fd;
    queued.error = 0;
    opened = true;
    return 0;
  }
  int write(uint16_t port, uint8_t byte) override {
    const double t = pacing.now();
    if (const int error = queued.error.exchange(0)) return error;
    auto it = last.begin();
    while (it != last.end() && it->port != port) ++it;
    if (it != last.end() && it->byte == byte && t - it->time < repeatInterval) return 0;
    char line[64];
    queueLine(queued, {line, formatKeyLogLine(line, asTimespec(t), port, byte, "")});
    if (it == last.end()) {
      last.push_back({port, byte, t});
    } else {
      *it = {port, byte, t};
    }
    return 0;
  }
  // Written after everything queued, once the handler has put the keys up.
  void writeFromSignal(uint16_t port, uint8_t byte) noexcept override {
    if (!opened) return;
    char line[64];
    queueLineFromSignal(fd,
                        {line, formatKeyLogLine(line, asTimespec(pacing.now()), port, byte, "")});
  }
  // PTT writes are never left out: each one is a change.
  int writePtt(bool on, uint8_t) override {
    const double t = pacing.now();
    pttOn = on;
    if (const int error = queued.error.exchange(0)) return error;
    char line[64];
    queueLine(queued, {line, formatPttLogLine(line, asTimespec(t), on, "")});
    return 0;
  }
  void writePttFromSignal(bool on, uint8_t) noexcept override {
    pttOn = on;
    if (!opened) return;
    char line[64];
    queueLineFromSignal(fd, {line, formatPttLogLine(line, asTimespec(pacing.now()), on, "")});
  }
  DeviceHandle handle() const override { return {HeldKind::log, fd, 0}; }
  // Everything queued is written first.
  void close() noexcept override {
    if (fd >= 0) {
      closeQueuedFile(queued);
      ::close(fd);
    }
    fd = -1;
    queued.fd = -1;
    opened = false;
  }
};

}  // namespace

std::unique_ptr<KeyDevice> makeKeyLog(const std::string& file, Pacing& pacing,
                                      const std::string& subject, Notices notices) {
  return std::make_unique<KeyLog>(file, pacing, subject.empty() ? "key log " + file : subject,
                                  std::move(notices));
}

}  // namespace dotward::linux_machine
