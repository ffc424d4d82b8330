// Chooses the console: a terminal in raw mode when both input and output are terminals,
// otherwise the redirected byte stream.
#include <unistd.h>

#include "platform/linux/real_machine.h"
#include "platform/linux/stream_terminal.h"
#include "platform/linux/tty_terminal.h"

namespace dotward::linux_machine {

std::unique_ptr<Terminal> makeTerminal() {
  if (::isatty(STDIN_FILENO) == 1 && ::isatty(STDOUT_FILENO) == 1)
    return makeTtyTerminal(STDIN_FILENO, STDOUT_FILENO);
  return makeStreamTerminal(STDIN_FILENO, STDOUT_FILENO);
}

}  // namespace dotward::linux_machine
