// Start-up: banner, defaults, calibration, configuration, Morse table, then the cycle.
#pragma once

#include "core/keyer.h"

namespace dotward {

// Runs start-up and the transmission cycle; never returns (ends by ProcessExit).
[[noreturn]] void startUp(Keyer& keyer);

// Runs startUp, reports a run-time error, and returns the exit status of the process.
int runProgram(Keyer& keyer);

// The text of the one-line credit banner.
extern const char* const creditBanner;

}  // namespace dotward
