// The terminal on a tty: raw mode, the screen model drawn at the top left in UTF-8 with
// ANSI cursor moves (only what changed), keys through the key decoder.
#pragma once

#include <memory>

#include "platform/machine.h"

namespace dotward::linux_machine {

// A terminal reading keys from `inFd` and drawing on `outFd` (both terminal devices, may
// be the same). Raw mode is set at once and put back when the terminal is destroyed, at
// exit(), or by restoreTerminalFromSignal. One such terminal at a time.
std::unique_ptr<Terminal> makeTtyTerminal(int inFd, int outFd);

// Puts back the terminal settings saved when raw mode was set and leaves the cursor
// below the screen. Async-signal-safe (write and tcsetattr only); does nothing when no
// raw mode is in force, so it may be called any number of times.
void restoreTerminalFromSignal();

}  // namespace dotward::linux_machine
