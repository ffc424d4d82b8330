// The console on this machine: a tty drawn in raw mode, or a plain stream of lines.
#pragma once

#include <memory>

#include "platform/machine.h"

namespace dotward::linux_machine {

// The terminal: a tty in raw mode, or a plain byte stream when input or output is
// redirected. Unattended, it counts as redirected: nobody is there to press a key.
std::unique_ptr<Terminal> makeTerminal(bool unattended = false);

}  // namespace dotward::linux_machine
