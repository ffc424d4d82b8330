// The service manager's notification socket (libsystemd's sd_notify): readiness, a status
// line and the watchdog's keep-alive. Outside a service (no NOTIFY_SOCKET in the
// environment) every call does nothing.
#pragma once

#include <memory>

#include "platform/machine.h"

namespace dotward::linux_machine {

// READY=1 and STATUS= to the service manager.
std::unique_ptr<Supervisor> makeSystemdSupervisor();

// Whether a service manager started this process (NOTIFY_SOCKET is set).
bool underServiceManager();

// EXTEND_TIMEOUT_USEC: the service manager waits `seconds` more for the current step
// (a start step that waits on purpose) before it gives up on it.
void extendStartTimeout(unsigned seconds);

// WATCHDOG=1, at most once every quarter of the service's watchdog interval
// (WatchdogSec=); between those, one read of the coarse monotonic clock. Called from the
// keying loop's sleeps and spins and from every wait for a key.
void watchdogPing();

// How long a wait (poll, sleep) may block before it pings again, in milliseconds; -1 when
// no watchdog and no keying pulse is set, so that a wait without one stays as long as it was.
int watchdogWaitLimitMs();

// Has watchdogPing also call `pulse` (the guardian's heartbeat), but only on the calling
// thread, the keying thread: the ping also comes from helper threads (a sound card's render
// thread, the PTT line's timer), which would go on while the keying is stuck. Every wait
// then wakes at least every `everyMs`. nullptr: none.
void setKeyingPulse(void (*pulse)(), int everyMs);

}  // namespace dotward::linux_machine
