// First cut of the terminal: raw tty with full-row ANSI redraws, or a byte stream. The
// terminal work replaces it with the key decoder and code page 437 output.
#include <fcntl.h>
#include <poll.h>
#include <termios.h>
#include <unistd.h>

#include <string>

#include "platform/linux/real_machine.h"

namespace dotward::linux_machine {

namespace {

void writeAll(int fd, const std::string& s) {
  std::size_t done = 0;
  while (done < s.size()) {
    ssize_t n = ::write(fd, s.data() + done, s.size() - done);
    if (n <= 0) return;
    done += static_cast<std::size_t>(n);
  }
}

bool readable(int timeoutMs) {
  pollfd p{STDIN_FILENO, POLLIN, 0};
  return ::poll(&p, 1, timeoutMs) > 0;
}

struct StreamTerminal : Terminal {
  bool eof = false;
  void present(const Screen& s) override { writeAll(STDOUT_FILENO, s.stream); }
  void bell() override {}
  std::string pollKey() override {
    if (eof || !readable(0)) return "";
    return readByte();
  }
  std::optional<std::string> waitKey() override {
    if (eof) return std::nullopt;
    std::string k = readByte();
    if (eof) return std::nullopt;
    return k;
  }
  std::string readByte() {
    char c;
    ssize_t n = ::read(STDIN_FILENO, &c, 1);
    if (n <= 0) {
      eof = true;
      return "";
    }
    if (c == 0) {
      char scan;
      if (::read(STDIN_FILENO, &scan, 1) == 1) return std::string(1, '\0') + scan;
    }
    return std::string(1, c);
  }
  bool redirected() override { return true; }
  void discardTypeAhead() override {}
  void pauseBriefly() override {}
};

struct TtyTerminal : Terminal {
  termios saved{};
  std::array<std::string, Screen::rows> shown;
  TtyTerminal() {
    tcgetattr(STDIN_FILENO, &saved);
    termios raw = saved;
    cfmakeraw(&raw);
    raw.c_oflag |= OPOST;
    tcsetattr(STDIN_FILENO, TCSANOW, &raw);
    writeAll(STDOUT_FILENO, "\x1b[2J");
  }
  ~TtyTerminal() override {
    tcsetattr(STDIN_FILENO, TCSANOW, &saved);
    writeAll(STDOUT_FILENO, "\x1b[26;1H\r\n");
  }
  void present(const Screen& s) override {
    std::string out;
    for (int r = 1; r <= Screen::rows; ++r) {
      std::string text = s.rowText(r);
      for (char& c : text)
        if (static_cast<unsigned char>(c) < 32 || static_cast<unsigned char>(c) > 126) c = '?';
      if (text == shown[r - 1]) continue;
      shown[r - 1] = text;
      out += "\x1b[" + std::to_string(r) + ";1H" + text;
    }
    int col = s.column > Screen::columns ? Screen::columns : s.column;
    out += "\x1b[" + std::to_string(s.row) + ";" + std::to_string(col) + "H";
    writeAll(STDOUT_FILENO, out);
  }
  void bell() override { writeAll(STDOUT_FILENO, "\a"); }
  std::string pollKey() override {
    if (!readable(0)) return "";
    char c;
    if (::read(STDIN_FILENO, &c, 1) != 1) return "";
    return std::string(1, c);
  }
  std::optional<std::string> waitKey() override {
    for (;;) {
      if (!readable(-1)) continue;
      char c;
      ssize_t n = ::read(STDIN_FILENO, &c, 1);
      if (n == 1) return std::string(1, c);
      if (n == 0) return std::nullopt;
    }
  }
  bool redirected() override { return false; }
  void discardTypeAhead() override { tcflush(STDIN_FILENO, TCIFLUSH); }
  void pauseBriefly() override { usleep(200000); }
};

}  // namespace

std::unique_ptr<Terminal> makeTerminal() {
  if (isatty(STDIN_FILENO) && isatty(STDOUT_FILENO)) return std::make_unique<TtyTerminal>();
  return std::make_unique<StreamTerminal>();
}

}  // namespace dotward::linux_machine
