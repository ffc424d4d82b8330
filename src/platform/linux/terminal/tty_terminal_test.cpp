#include "platform/linux/terminal/tty_terminal.h"

#include <gtest/gtest.h>
#include <poll.h>
#include <pty.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <csignal>
#include <cstring>
#include <string>

#include "support/hang_guard.h"

namespace dotward::linux_machine {
namespace {

using test::HangGuard;

std::string ext(int scan) { return std::string(1, '\0') + static_cast<char>(scan); }

// A pseudo-terminal of the given size: the terminal runs on the slave side, the test
// types and reads the screen on the master side.
struct Pty {
  int master = -1, slave = -1;
  termios original{};
  explicit Pty(unsigned short columns = 80, unsigned short rows = 25) {
    winsize ws{rows, columns, 0, 0};
    EXPECT_EQ(::openpty(&master, &slave, nullptr, nullptr, &ws), 0);
    ::tcgetattr(slave, &original);
  }
  ~Pty() {
    if (master >= 0) ::close(master);
    ::close(slave);
  }
  void type(std::string_view bytes) const {
    ASSERT_EQ(::write(master, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
  }
  // Types the bytes and waits until all of them have crossed the line discipline.
  void typeAll(std::string_view bytes) const {
    type(bytes);
    int queued = 0;
    for (int i = 0; i < 5000 && queued < static_cast<int>(bytes.size()); ++i) {
      if (::ioctl(slave, FIONREAD, &queued) != 0) break;
      if (queued < static_cast<int>(bytes.size())) ::usleep(1000);
    }
    ASSERT_EQ(queued, static_cast<int>(bytes.size()));
  }
  // What the terminal wrote, until `expected` has arrived or a while has passed.
  std::string output(std::string_view expected = "") const {
    std::string all;
    char b[4096];
    for (int waits = 0; waits < 40; ++waits) {
      pollfd p{master, POLLIN, 0};
      if (::poll(&p, 1, expected.empty() || all.find(expected) != std::string::npos ? 20 : 50) <=
          0) {
        if (expected.empty() || all.find(expected) != std::string::npos) break;
        continue;
      }
      ssize_t n = ::read(master, b, sizeof b);
      if (n <= 0) break;
      all.append(b, static_cast<std::size_t>(n));
    }
    return all;
  }
  termios current() const {
    termios t{};
    ::tcgetattr(slave, &t);
    return t;
  }
};

bool sameSettings(const termios& a, const termios& b) {
  return a.c_iflag == b.c_iflag && a.c_oflag == b.c_oflag && a.c_lflag == b.c_lflag &&
         a.c_cflag == b.c_cflag && std::memcmp(a.c_cc, b.c_cc, sizeof a.c_cc) == 0;
}

Screen screenWith(int row, std::string_view text) {
  Screen s;
  for (std::size_t i = 0; i < text.size(); ++i) s.cells[row - 1][i] = static_cast<uint8_t>(text[i]);
  return s;
}

TEST(TtyTerminal, RawModeWhileItLivesSettingsBackAfter) {
  Pty pty;
  {
    auto t = makeTtyTerminal(pty.slave, pty.slave);
    EXPECT_FALSE(t->redirected());
    termios raw = pty.current();
    EXPECT_EQ(raw.c_lflag & (ICANON | ECHO | ISIG | IEXTEN), 0u);
    EXPECT_EQ(raw.c_iflag & (ICRNL | IXON), 0u);
    EXPECT_EQ(raw.c_cc[VMIN], 1);
  }
  EXPECT_TRUE(sameSettings(pty.current(), pty.original));
  EXPECT_NE(pty.output("\x1b[25;1H").find("\x1b[25;1H"), std::string::npos)
      << "cursor left below the screen";
}

TEST(TtyTerminal, RestoreFromSignalHandlerPutsSettingsBackOnce) {
  Pty pty;
  auto t = makeTtyTerminal(pty.slave, pty.slave);
  ASSERT_FALSE(sameSettings(pty.current(), pty.original));
  std::signal(SIGUSR1, [](int) { restoreTerminalFromSignal(); });
  std::raise(SIGUSR1);
  std::signal(SIGUSR1, SIG_DFL);
  EXPECT_TRUE(sameSettings(pty.current(), pty.original));
  EXPECT_NE(pty.output("\x1b[25;1H").find("\x1b[25;1H"), std::string::npos);
  restoreTerminalFromSignal();  // again: nothing more
  t.reset();
  EXPECT_EQ(pty.output(), "");
  EXPECT_TRUE(sameSettings(pty.current(), pty.original));
}

TEST(TtyTerminal, DrawsTheScreenAsGlyphsThenOnlyWhatChanged) {
  Pty pty;
  auto t = makeTtyTerminal(pty.slave, pty.slave);
  Screen s = screenWith(1, "DOTWARD \x01 \xb0\xdb \x82t\xe9");
  s.cells[23][79] = 'Z';
  s.row = 3;
  s.column = 81;  // pending after column 80
  t->present(s);
  std::string first = pty.output("\x1b[3;80H");
  EXPECT_NE(first.find("\x1b[2J"), std::string::npos);
  EXPECT_NE(first.find("DOTWARD ☺ ░█ étΘ"), std::string::npos) << first;
  EXPECT_NE(first.find("\x1b[24;80HZ"), std::string::npos) << first;
  EXPECT_EQ(first.substr(first.size() - 7), "\x1b[3;80H");

  s.cells[0][0] = 'd';
  s.cells[9][39] = '\x03';
  s.row = 10;
  s.column = 41;
  t->present(s);
  std::string second = pty.output("\x1b[10;41H");
  EXPECT_EQ(second, "\x1b[1;1Hd\x1b[10;40H♥\x1b[10;41H");

  t->present(s);  // nothing changed: nothing written
  EXPECT_EQ(pty.output(), "");
  t->bell();
  EXPECT_EQ(pty.output("\a"), "\a");
}

TEST(TtyTerminal, TooSmallTerminalGetsANoticeUntilResized) {
  HangGuard guard;
  Pty pty(60, 20);
  auto t = makeTtyTerminal(pty.slave, pty.slave);
  Screen s = screenWith(1, "MAIN SCREEN");
  t->present(s);
  std::string notice = pty.output("60x20.");
  EXPECT_NE(notice.find("DOTWARD needs a terminal of at least 80x25;"), std::string::npos);
  EXPECT_NE(notice.find("this one is 60x20."), std::string::npos) << notice;
  EXPECT_EQ(notice.find("MAIN SCREEN"), std::string::npos);

  winsize big{25, 80, 0, 0};
  ASSERT_EQ(::ioctl(pty.master, TIOCSWINSZ, &big), 0);
  std::raise(SIGWINCH);  // the test is not in the terminal's session: no signal of its own
  EXPECT_EQ(t->pollKey(), "");
  std::string redrawn = pty.output("MAIN SCREEN");
  EXPECT_NE(redrawn.find("\x1b[2J"), std::string::npos);
  EXPECT_NE(redrawn.find("MAIN SCREEN"), std::string::npos);
}

TEST(TtyTerminal, ResizeRedrawsEverything) {
  Pty pty;
  auto t = makeTtyTerminal(pty.slave, pty.slave);
  Screen s = screenWith(2, "IDENTIFIER");
  t->present(s);
  pty.output("IDENTIFIER");
  winsize wider{30, 100, 0, 0};
  ASSERT_EQ(::ioctl(pty.master, TIOCSWINSZ, &wider), 0);
  std::raise(SIGWINCH);
  t->present(s);
  std::string redrawn = pty.output("IDENTIFIER");
  EXPECT_NE(redrawn.find("\x1b[2J"), std::string::npos);
  EXPECT_NE(redrawn.find("IDENTIFIER"), std::string::npos);
}

TEST(TtyTerminal, KeysThroughTheTerminal) {
  HangGuard guard;
  Pty pty;
  auto t = makeTtyTerminal(pty.slave, pty.slave);
  EXPECT_EQ(t->pollKey(), "");  // nothing typed: no wait
  struct Case {
    const char* what;
    std::string typed;
    std::string key;
  };
  for (const Case& c :
       {Case{"letter", "q", "q"}, Case{"Enter", "\r", "\r"},
        Case{"Ctrl+C reaches the keyer", "\x03", "\x03"},
        Case{"Ctrl+S is not flow control", "\x13", "\x13"}, Case{"Backspace", "\x7f", "\b"},
        Case{"F1", "\x1bOP", ext(59)}, Case{"Ctrl+Left", "\x1b[1;5D", ext(115)},
        Case{"Delete", "\x1b[3~", ext(83)}, Case{"Alt+X", "\x1bx", ext(45)},
        Case{"a typed e acute", "\xc3\xa9", "\x82"}, Case{"lone Escape", "\x1b", "\x1b"}}) {
    pty.type(c.typed);
    EXPECT_EQ(t->waitKey(), c.key) << c.what;
  }
  pty.type("\x1b[5~");
  std::string key;
  while ((key = t->pollKey()).empty()) {
  }
  EXPECT_EQ(key, ext(73));
}

TEST(TtyTerminal, DiscardsTypeAhead) {
  HangGuard guard;
  Pty pty;
  auto t = makeTtyTerminal(pty.slave, pty.slave);
  pty.type("abc");
  pollfd p{pty.slave, POLLIN, 0};
  ASSERT_EQ(::poll(&p, 1, 2000), 1);
  t->discardTypeAhead();
  pty.type("z");
  EXPECT_EQ(t->waitKey(), "z");
}

// Keys typed while the keyer sends wait in the PC's buffer of 15; beyond it the oldest
// are lost, with one bell for the burst, never a newer key. A prompt takes what it is
// typed, however much.
TEST(TtyTerminal, TypeAheadKeepsTheNewestFifteenKeysWhilePollingAndAllAtAPrompt) {
  HangGuard guard;
  Pty pty;
  auto t = makeTtyTerminal(pty.slave, pty.slave);
  const std::string typed = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMN";
  const auto typeAndSettle = [&] {
    pty.typeAll(typed);
  };
  typeAndSettle();
  std::string polled;
  for (int i = 0; i < 40; ++i) polled += t->pollKey();
  EXPECT_EQ(polled, typed.substr(typed.size() - 15));
  EXPECT_EQ(pty.output("\a"), "\a");
  pty.type("Q");  // once there is room again, the next key is the next one taken
  std::string key;
  while ((key = t->pollKey()).empty()) {
  }
  EXPECT_EQ(key, "Q");

  typeAndSettle();
  std::string answered;
  for (std::size_t i = 0; i < typed.size(); ++i) answered += t->waitKey().value_or("?");
  EXPECT_EQ(answered, typed);
}

// A held key's repeats fold into one, so the key typed after them is taken next; a few
// of one key in a row, as typed ahead of a prompt, are kept.
TEST(TtyTerminal, AHeldKeyFoldsAndTheKeyAfterItIsTakenNext) {
  HangGuard guard;
  struct Case {
    std::string typed, polled;
  } cases[] = {
      {std::string(3000, 'z') + "Q", "zQ"},
      {"n" + std::string(3000, '\x7f') + "q", "n\bq"},
      {"NVVV DEE", "NVVV DEE"},
      {"aaaab", "ab"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.typed.substr(0, 12));
    Pty pty;
    auto t = makeTtyTerminal(pty.slave, pty.slave);
    pty.typeAll(c.typed);
    std::string polled;
    for (int i = 0; i < 20; ++i) polled += t->pollKey();
    EXPECT_EQ(polled, c.polled);
  }
}

TEST(TtyTerminal, ClosedInputEndsTheWait) {
  HangGuard guard;
  Pty pty;
  auto t = makeTtyTerminal(pty.slave, pty.slave);
  pty.type("k\x1b");
  std::string key;
  while ((key = t->pollKey()).empty()) {
  }
  EXPECT_EQ(key, "k");  // the Escape was read with it and waits for the delay
  ::close(pty.master);  // the terminal hangs up
  pty.master = -1;
  EXPECT_EQ(t->waitKey(), "\x1b");
  EXPECT_EQ(t->waitKey(), std::nullopt);
  EXPECT_EQ(t->waitKey(), std::nullopt);
  EXPECT_EQ(t->pollKey(), "");
  Screen s;
  t->present(s);  // drawing on a terminal that has gone is no fault
}

}  // namespace
}  // namespace dotward::linux_machine
