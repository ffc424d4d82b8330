// The keyer's waits broken off: once a device the run keys through is lost, the thread that
// runs the system must reach its next action (a port write, a tone, the wait for a slot),
// where the loss is raised, at once instead of after an element, a lead or a slot's slice.
// Only the thread that called keyerWaitsHere() is broken off; the others (a sound card's
// renderer, the PTT line's timer) sleep on as before.
#pragma once

#include <ctime>

namespace dotward::linux_machine {

// The calling thread is the keyer's (main's, before the run).
void keyerWaitsHere() noexcept;
// From any thread or a signal handler: every sleep of the keyer's thread returns at once
// from now on, and one it is in ends now.
void breakKeyerWaits() noexcept;
bool keyerWaitsBroken() noexcept;
// The waits kept again (tests).
void keepKeyerWaits() noexcept;

// Sleeps until the absolute time `at` on `clock` (CLOCK_MONOTONIC or CLOCK_REALTIME); a
// signal does not end it early. On the keyer's thread it ends early, returning false, once
// the waits are broken off.
bool sleepUnlessBroken(clockid_t clock, const timespec& at) noexcept;

}  // namespace dotward::linux_machine
