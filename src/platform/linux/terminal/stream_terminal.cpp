// System calls: isatty, poll, read, write.
#include "platform/linux/terminal/stream_terminal.h"

#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <optional>
#include <string>

#include "platform/linux/os/write_all.h"
#include "platform/linux/service/systemd_notify.h"
#include "platform/linux/terminal/cp437.h"
#include "platform/linux/terminal/tty_input.h"

namespace dotward::linux_machine {

namespace {

struct StreamTerminal : Terminal {
  int in, out;
  bool outputIsTerminal;
  std::optional<TtyInput> keyboard;  // when the input is a terminal
  std::string buffered;              // bytes read and not yet taken as keys
  bool ended = false;
  bool afterCr = false;  // the last key taken was a CR

  StreamTerminal(int inFd, int outFd)
      : in(inFd), out(outFd), outputIsTerminal(::isatty(outFd) == 1) {
    if (::isatty(inFd) == 1) keyboard.emplace(inFd, -1, "");
  }

  void present(const Screen& screen) override {
    if (!outputIsTerminal) {
      writeAll(out, screen.stream);
      return;
    }
    // A terminal shows every PC character as its glyph, control codes included (a message
    // file's ESC or FF would act on it): only the stream's own row ends stay line ends.
    std::string text;
    for (char c : screen.stream) {
      const auto b = static_cast<uint8_t>(c);
      if (c == '\n' || (b >= 0x20 && b < 0x7F))
        text += c;
      else
        text += cp437Glyph(b);
    }
    writeAll(out, text);
  }

  void bell() override {}

  // One key from the buffered bytes, or "" when none is complete. A script's line ends
  // are Enter: a LF alone is taken as CR, and the LF of a CR LF pair is dropped.
  std::string takeBuffered() {
    for (;;) {
      if (buffered.empty()) return "";
      std::size_t length = buffered[0] == '\0' ? 2 : 1;
      if (buffered.size() < length) {
        if (ended) buffered.clear();  // a 0 byte with no scan code after it
        return "";
      }
      std::string key = buffered.substr(0, length);
      buffered.erase(0, length);
      const bool lineFeed = key == "\n";
      const bool pairedLineFeed = lineFeed && afterCr;
      afterCr = key == "\r";
      if (pairedLineFeed) continue;
      if (lineFeed) key = "\r";
      return key;
    }
  }

  void readMore() {
    char bytes[4096];
    ssize_t n = ::read(in, bytes, sizeof bytes);
    if (n > 0)
      buffered.append(bytes, static_cast<std::size_t>(n));
    else if (n == 0 || (errno != EINTR && errno != EAGAIN))
      ended = true;
  }

  std::string pollKey() override {
    if (keyboard) return pollTtyKey(*keyboard);
    std::string key = takeBuffered();
    if (!key.empty() || ended) return key;
    pollfd p{in, POLLIN, 0};
    if (::poll(&p, 1, 0) > 0 && p.revents != 0) readMore();
    return takeBuffered();
  }

  std::optional<std::string> waitKey() override {
    if (keyboard) return waitTtyKey(*keyboard, -1, [] {});
    for (;;) {
      std::string key = takeBuffered();
      if (!key.empty()) return key;
      if (ended) return std::nullopt;
      pollfd p{in, POLLIN, 0};
      int r = ::poll(&p, 1, watchdogWaitLimitMs());
      watchdogPing();
      if (r < 0 && errno != EINTR) ended = true;
      if (r > 0) readMore();
    }
  }

  bool redirected() override { return true; }

  // Input from a file or pipe is a script, not keys typed ahead: it is left alone.
  void discardTypeAhead() override {
    if (keyboard) discardTtyTypeAhead(*keyboard);
  }

  // Nobody is watching a redirected console: no pause.
  void pauseBriefly() override {}
};

}  // namespace

std::unique_ptr<Terminal> makeStreamTerminal(int inFd, int outFd) {
  return std::make_unique<StreamTerminal>(inFd, outFd);
}

}  // namespace dotward::linux_machine
