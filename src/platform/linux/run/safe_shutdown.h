// Never leave the transmitter keyed: however the process ends (Q, a fatal error, a
// termination or crash signal), every port written gets the key-up byte once more, the
// tone stops and the terminal is restored.
#pragma once

#include "platform/linux/guardian/guardian.h"
#include "platform/linux/ports/port_router.h"
#include "platform/linux/sound/tone_device.h"

namespace dotward::linux_machine {

// Installs the handlers of SIGTERM, SIGINT, SIGHUP, SIGQUIT, SIGSEGV, SIGBUS, SIGFPE,
// SIGILL and SIGABRT. After its shutdown the handler ends the process by the signal's
// default action. The parts must outlive every signal (until shutDown()).
void installSafeShutdown(PortRouter& router, SpeakerTone& tone);

// Every clean end (shutDown(), a handled signal) tells `guardian` so once the ports are
// released, and shutDown() waits for it to exit. Set it with installSafeShutdown.
void setShutdownGuardian(GuardianLink* guardian);

// Every port at its end byte and the tone stopped now, from any thread, with
// async-signal-safe calls only; the program goes on (its next port write is to fail).
void releaseNow();

// Ends the keyer now with `status`, from any thread: keying stopped (a write under way let
// finish, every later one dropped), every port at its end byte, the PTT line dropped, the
// tone stopped and the terminal given back. The guardian is not told of a clean end, so
// that it releases once more after the exit, whatever the keying thread did meanwhile.
[[noreturn]] void endKeyingNow(int status);

// Called, with async-signal-safe calls only, to give the terminal back as it was.
void setTerminalRestoreHook(void (*restore)());

// The ordinary way out: ports unkeyed and closed, tone stopped, handlers removed.
// Signals that arrive meanwhile wait until it is done.
void shutDown();

}  // namespace dotward::linux_machine
