// System calls: ioctl(TIOCGWINSZ), sigaction(SIGWINCH), pipe2, poll, read, write,
// nanosleep; raw mode and key reading in tty_input.cpp. No alternate screen: the last
// screen stays visible after the program ends, with the cursor on the row below it.
#include "platform/linux/terminal/tty_terminal.h"

#include <fcntl.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <ctime>
#include <string>

#include "platform/linux/os/write_all.h"
#include "platform/linux/terminal/cp437.h"
#include "platform/linux/terminal/tty_input.h"

namespace dotward::linux_machine {

namespace {

constexpr int minimumRows = Screen::rows + 1;  // the bottom row stays blank
constexpr char resetSequence[] = "\x1b[0m\x1b[25;1H";

// SIGWINCH sets the flag and wakes a waiting waitKey through the pipe.
volatile sig_atomic_t resized = 0;
volatile sig_atomic_t resizeWriteFd = -1;

void onResize(int) {
  int savedErrno = errno;
  resized = 1;
  if (resizeWriteFd >= 0) {
    ssize_t ignored = ::write(resizeWriteFd, "w", 1);
    (void)ignored;
  }
  errno = savedErrno;
}

std::string moveTo(int row, int column) {
  return "\x1b[" + std::to_string(row) + ";" + std::to_string(column) + "H";
}

using Cells = std::array<std::array<uint8_t, Screen::columns>, Screen::rows>;

struct TtyTerminal : Terminal {
  int out;
  TtyInput input;
  int resizePipe[2] = {-1, -1};
  struct sigaction previousResizeAction {};

  Cells model{};  // the screen last presented
  int modelRow = 1, modelColumn = 1;
  bool presented = false;

  Cells shown{};  // what the terminal shows, when shownValid
  bool shownValid = false;
  int shownRow = 0, shownColumn = 0;

  bool sizeKnown = false;
  int width = 0, height = 0;
  bool noticeShown = false;

  TtyTerminal(int inFd, int outFd) : out(outFd), input(inFd, outFd, resetSequence) {
    if (::pipe2(resizePipe, O_NONBLOCK | O_CLOEXEC) == 0) resizeWriteFd = resizePipe[1];
    struct sigaction action {};
    action.sa_handler = onResize;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    ::sigaction(SIGWINCH, &action, &previousResizeAction);
  }

  ~TtyTerminal() override {
    ::sigaction(SIGWINCH, &previousResizeAction, nullptr);
    resizeWriteFd = -1;
    for (int fd : resizePipe)
      if (fd >= 0) ::close(fd);
  }

  // Reads the window size when it may have changed; any change redraws everything,
  // since terminals treat the old contents in their own ways.
  void checkSize() {
    char drain[64];
    while (resizePipe[0] >= 0 && ::read(resizePipe[0], drain, sizeof drain) > 0) {
    }
    if (sizeKnown && !resized) return;
    resized = 0;
    sizeKnown = true;
    winsize ws{};
    if (::ioctl(out, TIOCGWINSZ, &ws) != 0) ws = winsize{};
    width = ws.ws_col;
    height = ws.ws_row;
    shownValid = false;
    noticeShown = false;
  }

  // A size of 0 is a terminal that does not say: taken as large enough.
  bool tooSmall() const {
    return width > 0 && height > 0 && (width < Screen::columns || height < minimumRows);
  }

  // Two lines, each centred, so that the notice fits even a narrow terminal.
  void showNotice() {
    const std::string lines[] = {
        "DOTWARD needs a terminal of at least 80x25;",
        "this one is " + std::to_string(width) + "x" + std::to_string(height) + "."};
    std::string bytes = "\x1b[0m\x1b[H\x1b[2J";
    int row = height > 2 ? height / 2 : 1;
    for (const std::string& text : lines) {
      int length = static_cast<int>(text.size());
      bytes += moveTo(row++, width > length ? (width - length) / 2 + 1 : 1) + text;
    }
    writeAll(out, bytes);
    noticeShown = true;
  }

  void draw() {
    checkSize();
    if (tooSmall()) {
      if (!noticeShown) showNotice();
      return;
    }
    std::string bytes;
    if (!shownValid) {
      bytes += "\x1b[0m\x1b[H\x1b[2J";
      for (auto& r : shown) r.fill(' ');
      shownValid = true;
      shownRow = shownColumn = 0;
    }
    for (int r = 0; r < Screen::rows; ++r) {
      const auto& want = model[r];
      auto& have = shown[r];
      int c = 0;
      while (c < Screen::columns) {
        if (want[c] == have[c]) {
          ++c;
          continue;
        }
        // one run of changes; short stretches of unchanged cells inside it are rewritten
        // rather than paying for another cursor move
        int start = c, end = c + 1;
        for (int k = end; k < Screen::columns && k - end < 4; ++k)
          if (want[k] != have[k]) end = k + 1;
        bytes += moveTo(r + 1, start + 1);
        for (int i = start; i < end; ++i) {
          bytes += cp437Glyph(want[i]);
          have[i] = want[i];
        }
        c = end;
        shownRow = 0;  // the terminal's cursor has moved
      }
    }
    // the pending state after column 80 shows in column 80
    int column = modelColumn > Screen::columns ? Screen::columns : modelColumn;
    if (modelRow != shownRow || column != shownColumn) {
      bytes += moveTo(modelRow, column);
      shownRow = modelRow;
      shownColumn = column;
    }
    writeAll(out, bytes);
  }

  void redrawIfResized() {
    if (resized && presented) draw();
  }

  void present(const Screen& screen) override {
    model = screen.cells;
    modelRow = screen.row;
    modelColumn = screen.column;
    presented = true;
    draw();
  }

  void bell() override { writeAll(out, "\a"); }

  std::string pollKey() override {
    redrawIfResized();
    bool lost = false;
    std::string key = pollTtyKey(input, &lost);
    if (lost) bell();  // the PC beeped at a key its full buffer could not take
    return key;
  }

  std::optional<std::string> waitKey() override {
    redrawIfResized();
    return waitTtyKey(input, resizePipe[0], [this] {
      if (presented)
        draw();
      else
        checkSize();  // drains the pipe
    });
  }

  bool redirected() override { return false; }

  void discardTypeAhead() override { discardTtyTypeAhead(input); }

  void pauseBriefly() override {
    timespec left{0, 500'000'000};
    while (::nanosleep(&left, &left) != 0 && errno == EINTR) {
    }
  }
};

}  // namespace

std::unique_ptr<Terminal> makeTtyTerminal(int inFd, int outFd) {
  return std::make_unique<TtyTerminal>(inFd, outFd);
}

}  // namespace dotward::linux_machine
