// The key log: one line per port write, written with one write(2) so that a line is never
// torn, and formatted without the C library so that a signal handler can log too.
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <ctime>

#include "core/error.h"
#include "platform/linux/key_device.h"

namespace dotward::linux_machine {

namespace {

// Formats the line into `out` (at least 40 bytes); returns its length.
size_t formatLine(char* out, uint16_t port, uint8_t byte) {
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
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
  static const char hex[] = "0123456789ABCDEF";
  for (int shift = 12; shift >= 0; shift -= 4) out[len++] = hex[(port >> shift) & 0xF];
  out[len++] = ' ';
  if (byte >= 100) out[len++] = static_cast<char>('0' + byte / 100);
  if (byte >= 10) out[len++] = static_cast<char>('0' + byte / 10 % 10);
  out[len++] = static_cast<char>('0' + byte % 10);
  out[len++] = '\n';
  return len;
}

bool writeAll(int fd, const char* data, size_t size) {
  while (size > 0) {
    ssize_t n = ::write(fd, data, size);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    data += n;
    size -= static_cast<size_t>(n);
  }
  return true;
}

struct KeyLog : KeyDevice {
  std::string path;
  int fd = -1;

  explicit KeyLog(std::string p) : path(std::move(p)) {}
  ~KeyLog() override { close(); }

  void open() override {
    if (opened) return;
    fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
    if (fd < 0) raiseError("Device unavailable");
    opened = true;
  }
  void write(uint16_t port, uint8_t byte) override {
    char line[48];
    if (!writeAll(fd, line, formatLine(line, port, byte))) raiseError("Device unavailable");
  }
  void writeFromSignal(uint16_t port, uint8_t byte) noexcept override {
    if (!opened) return;
    char line[48];
    writeAll(fd, line, formatLine(line, port, byte));
  }
  void close() noexcept override {
    if (fd >= 0) ::close(fd);
    fd = -1;
    opened = false;
  }
};

}  // namespace

std::unique_ptr<KeyDevice> makeKeyLog(const std::string& file) {
  return std::make_unique<KeyLog>(file);
}

}  // namespace dotward::linux_machine
