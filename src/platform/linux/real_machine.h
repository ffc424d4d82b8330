// The real machine's clock, spin loop, terminal and files; the keying and tone devices
// are in port_router.h and tone_device.h. main wires them together.
#pragma once

#include <memory>

#include "platform/machine.h"

namespace dotward::linux_machine {

// The system clock as seconds since local midnight in 18.2 Hz steps; one clock read per
// call, the offset to midnight recomputed only when the date changes.
std::unique_ptr<Clock> makeSystemClock();

// The literal busy loop: a volatile single-precision counter counts from 1 while it is at
// most the count (timer::longestSpin at most), so that calibration and keying time the
// same processor work. `counter` is left one past the iterations run.
struct CpuSpinLoop : SpinLoop {
  volatile float counter = 0;
  void spin(float count) override;
};

// The terminal: a tty in raw mode, or a plain byte stream when input or output is
// redirected. Unattended, it counts as redirected: nobody is there to press a key.
std::unique_ptr<Terminal> makeTerminal(bool unattended = false);

// Files by name, written beside the target and renamed over it on commit.
std::unique_ptr<FileSystem> makePosixFileSystem();

}  // namespace dotward::linux_machine
