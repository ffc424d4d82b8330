// `dotward --release`: the keys and the PTT line a keyer left, put up when neither the
// keyer nor its guardian is there to do it (the service's stop step, after both were
// killed together).
#pragma once

namespace dotward::cli {

// In the working folder: unless a keyer runs there (then nothing is touched, status 1),
// gives every port that DOTWARD.DEV's [ports] wires (without that section, the port
// DOTWARD.CFG keys, when it keys one) the map's end byte for it, else DOTWARD.CFG's key-up
// value, and drops the PTT line. Each device is opened as the keyer opens it, so that
// nothing is keyed: a serial port at speed 0 and its lines set, a GPIO line requested at
// its value, a parallel port, a CM108 or raw I/O written directly. One "dotward: released
// ..." line a device on stderr. Status 0 when each device was released or is not there,
// 1 when one could not be, or the map is malformed.
int releaseLeftOver();

}  // namespace dotward::cli
