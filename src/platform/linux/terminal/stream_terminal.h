// The console when input or output is not a terminal: the screen's stream written as it
// is, keys read as bytes (an extended key as a 0 byte followed by its scan code).
#pragma once

#include <memory>

#include "platform/machine.h"

namespace dotward::linux_machine {

// A redirected console on `inFd` and `outFd`. When the input is still a terminal (only
// the output redirected) it is put in raw mode and its keys decoded as on the tty
// terminal, restored as makeTtyTerminal's is. At the end of the input pollKey gives ""
// and waitKey nullopt, without waiting.
std::unique_ptr<Terminal> makeStreamTerminal(int inFd, int outFd);

}  // namespace dotward::linux_machine
