// Start-up: banner, defaults, calibration, configuration, Morse table, then the cycle.
#pragma once

#include "core/error.h"
#include "core/keyer.h"

namespace dotward {

// Runs start-up and the transmission cycle; never returns (ends by ProcessExit).
[[noreturn]] void startUp(Keyer& keyer);

// Runs startUp, reports a run-time error, and returns how the process ends: its exit
// status and, after an error from the operating system, the cause to log.
ProcessExit runProgram(Keyer& keyer);

// The text of the one-line credit banner.
extern const char* const creditBanner;

}  // namespace dotward
