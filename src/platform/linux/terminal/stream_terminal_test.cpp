/*
 * Runs the redirected console against pipes, a temporary file and pseudo-terminals, checking the
 * keys it yields and the bytes it writes. Bytes sent into the input come back one key at a time
 * through pollKey and waitKey, which share one buffer, so a test may mix the two. Each pipe, file
 * or pty has to outlive the terminal that uses its descriptor, since the terminal does not close
 * it.
 */
#include "platform/linux/terminal/stream_terminal.h"

#include <gtest/gtest.h>
#include <poll.h>
#include <pty.h>
#include <termios.h>
#include <unistd.h>

#include <cstdio>
#include <string>

#include "support/hang_guard.h"

namespace dotward::linux_machine {
namespace {

using test::HangGuard;

// Owns both ends of a pipe. closeWrite sets its end to -1, so the destructor's own call does not
// close that descriptor twice.
struct Pipe {
  int fd[2] = {-1, -1};
  Pipe() { EXPECT_EQ(::pipe(fd), 0); }
  ~Pipe() {
    closeWrite();
    if (fd[0] >= 0) ::close(fd[0]);
  }
  int readEnd() const { return fd[0]; }
  int writeEnd() const { return fd[1]; }
  void send(std::string_view bytes) const {
    ASSERT_EQ(::write(fd[1], bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
  }
  void closeWrite() {
    if (fd[1] >= 0) ::close(fd[1]);
    fd[1] = -1;
  }
  // Polls with a zero timeout because the write end may still be open, where a read on an empty
  // pipe would block. Nothing is missed: present has finished writing before it returns.
  std::string received() const {
    std::string all;
    char b[4096];
    pollfd p{fd[0], POLLIN, 0};
    while (::poll(&p, 1, 0) > 0) {
      ssize_t n = ::read(fd[0], b, sizeof b);
      if (n <= 0) break;
      all.append(b, static_cast<std::size_t>(n));
    }
    return all;
  }
};

std::string ext(int scan) { return std::string(1, '\0') + static_cast<char>(scan); }

TEST(StreamTerminal, KeysAreTheBytesOfTheInput) {
  HangGuard guard;
  Pipe keys, screen;
  auto t = makeStreamTerminal(keys.readEnd(), screen.writeEnd());
  EXPECT_TRUE(t->redirected());
  EXPECT_EQ(t->pollKey(), "");  // nothing typed: no wait
  keys.send(std::string("a\r\x1b", 3) + ext(59) + "\xb0");
  EXPECT_EQ(t->pollKey(), "a");
  EXPECT_EQ(t->pollKey(), "\r");
  EXPECT_EQ(t->pollKey(), "\x1b");  // no Escape delay on a stream
  EXPECT_EQ(t->pollKey(), ext(59));
  EXPECT_EQ(t->waitKey(), "\xb0");
  EXPECT_EQ(t->pollKey(), "");
}

TEST(StreamTerminal, LineEndsOfAScriptAreEnter) {
  HangGuard guard;
  Pipe keys, screen;
  auto t = makeStreamTerminal(keys.readEnd(), screen.writeEnd());
  keys.send("a\nb\r");
  // The LF opening this send pairs with the CR that ended the previous one and is dropped. The two
  // LFs after c each give Enter, because the pairing looks at the byte read, not at the CR it was
  // turned into.
  keys.send("\nc\n\n" + ext(10));
  for (const char* want : {"a", "\r", "b", "\r", "c", "\r", "\r"}) EXPECT_EQ(t->pollKey(), want);
  EXPECT_EQ(t->pollKey(), ext(10));  // a scan code of 10 is not a line end
}

TEST(StreamTerminal, ExtendedKeySplitAcrossReads) {
  HangGuard guard;
  Pipe keys, screen;
  auto t = makeStreamTerminal(keys.readEnd(), screen.writeEnd());
  keys.send(std::string(1, '\0'));
  EXPECT_EQ(t->pollKey(), "");
  // H is byte 72, so it completes the 0 byte still held in the buffer.
  keys.send("H");
  EXPECT_EQ(t->pollKey(), ext(72));
}

TEST(StreamTerminal, EndOfInput) {
  HangGuard guard;
  Pipe keys, screen;
  auto t = makeStreamTerminal(keys.readEnd(), screen.writeEnd());
  keys.send(std::string("x\0", 2));  // a 0 byte with no scan code before the end
  keys.closeWrite();
  EXPECT_EQ(t->waitKey(), "x");
  EXPECT_EQ(t->waitKey(), std::nullopt);
  EXPECT_EQ(t->waitKey(), std::nullopt);
  EXPECT_EQ(t->pollKey(), "");
}

TEST(StreamTerminal, InputFromAFile) {
  HangGuard guard;
  FILE* f = std::tmpfile();
  ASSERT_NE(f, nullptr);
  std::fputs("Qy\r", f);
  // Also flushes the stdio buffer; the terminal reads the descriptor directly and would otherwise
  // find the file empty.
  std::rewind(f);
  Pipe screen;
  auto t = makeStreamTerminal(::fileno(f), screen.writeEnd());
  EXPECT_EQ(t->pollKey(), "Q");
  EXPECT_EQ(t->waitKey(), "y");
  EXPECT_EQ(t->pollKey(), "\r");
  EXPECT_EQ(t->pollKey(), "");
  EXPECT_EQ(t->waitKey(), std::nullopt);
  std::fclose(f);
}

TEST(StreamTerminal, OutputIsTheScreenStreamAsItIs) {
  Pipe keys, screen;
  auto t = makeStreamTerminal(keys.readEnd(), screen.writeEnd());
  Screen s;
  s.stream = "DOTWARD\n\x01\xb0 x\n";
  t->present(s);
  t->bell();
  s.stream = "more";
  t->present(s);
  EXPECT_EQ(screen.received(), "DOTWARD\n\x01\xb0 x\nmore");
}

// Input from a file, the screen a terminal: a message file's control bytes are glyphs
// there, never a clear, a title or a cursor move; the stream's row ends stay.
TEST(StreamTerminal, ControlBytesReachATerminalAsGlyphs) {
  HangGuard guard;
  int master = -1, slave = -1;
  ASSERT_EQ(::openpty(&master, &slave, nullptr, nullptr, nullptr), 0);
  termios plain{};
  ::tcgetattr(slave, &plain);
  // With output processing on, the pty would turn the LF into CR LF and the comparison would fail.
  plain.c_oflag &= ~static_cast<tcflag_t>(OPOST);  // the bytes as written
  ::tcsetattr(slave, TCSANOW, &plain);
  Pipe keys;
  auto t = makeStreamTerminal(keys.readEnd(), slave);
  Screen s;
  // The length is given because the text holds a 0 byte, which would otherwise cut it off after 13
  // characters.
  s.stream = std::string("A\x1b]0;x\x07\x0c\x1b[2J\x7f\x00\xb0\nB", 17);
  t->present(s);
  std::string shown;
  char b[256];
  pollfd p{master, POLLIN, 0};
  while (::poll(&p, 1, 100) > 0) {
    const ssize_t n = ::read(master, b, sizeof b);
    if (n <= 0) break;
    shown.append(b, static_cast<std::size_t>(n));
  }
  EXPECT_EQ(shown, "A←]0;x•♀←[2J⌂ ░\nB");
  ::close(master);
  ::close(slave);
}

TEST(StreamTerminal, OutputRedirectedWithTheKeyboardStillATerminal) {
  HangGuard guard;
  int master = -1, slave = -1;
  ASSERT_EQ(::openpty(&master, &slave, nullptr, nullptr, nullptr), 0);
  termios before{};
  ::tcgetattr(slave, &before);
  Pipe screen;
  {
    // Lives in an inner block so that its destructor has put the settings back before they are
    // compared.
    auto t = makeStreamTerminal(slave, screen.writeEnd());
    EXPECT_TRUE(t->redirected());
    termios raw{};
    ::tcgetattr(slave, &raw);
    EXPECT_EQ(raw.c_lflag & (ICANON | ECHO), 0u);
    // ESC [ B is the Down arrow, decoded to scan code 80; a piped input would give its three bytes
    // as separate keys.
    ASSERT_EQ(::write(master, "\x1b[B\r", 4), 4);
    EXPECT_EQ(t->waitKey(), ext(80));
    EXPECT_EQ(t->waitKey(), "\r");
  }
  termios after{};
  ::tcgetattr(slave, &after);
  EXPECT_EQ(after.c_lflag, before.c_lflag);
  EXPECT_EQ(after.c_iflag, before.c_iflag);
  EXPECT_EQ(screen.received(), "");  // no terminal reset written into the redirected output
  ::close(master);
  ::close(slave);
}

}  // namespace
}  // namespace dotward::linux_machine
