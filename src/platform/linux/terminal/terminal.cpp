// Chooses the console: a terminal in raw mode when both input and output are terminals,
// otherwise the redirected byte stream.
#include "platform/linux/terminal/terminal.h"

#include <unistd.h>

#include "platform/linux/terminal/stream_terminal.h"
#include "platform/linux/terminal/tty_terminal.h"

namespace dotward::linux_machine {

namespace {

// A terminal nobody sits at (a service's console): drawn as always, but a report that
// would wait for a key ends the program at once, so that the service manager sees the
// exit status and can start the beacon again.
struct UnattendedTerminal : Terminal {
  std::unique_ptr<Terminal> terminal;
  explicit UnattendedTerminal(std::unique_ptr<Terminal> t) : terminal(std::move(t)) {}
  void present(const Screen& screen) override { terminal->present(screen); }
  void bell() override { terminal->bell(); }
  std::string pollKey() override { return terminal->pollKey(); }
  std::optional<std::string> waitKey() override { return terminal->waitKey(); }
  bool redirected() override { return true; }
  void discardTypeAhead() override { terminal->discardTypeAhead(); }
  void pauseBriefly() override { terminal->pauseBriefly(); }
};

}  // namespace

std::unique_ptr<Terminal> makeTerminal(bool unattended) {
  std::unique_ptr<Terminal> terminal;
  if (::isatty(STDIN_FILENO) == 1 && ::isatty(STDOUT_FILENO) == 1)
    terminal = makeTtyTerminal(STDIN_FILENO, STDOUT_FILENO);
  else
    terminal = makeStreamTerminal(STDIN_FILENO, STDOUT_FILENO);
  if (unattended) terminal = std::make_unique<UnattendedTerminal>(std::move(terminal));
  return terminal;
}

}  // namespace dotward::linux_machine
