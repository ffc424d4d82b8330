// The real machine, assembled from its families: what main needs to build the keyer's
// Machine on Linux. Each family's header says what it offers:
//   os/       faults from errno, files, whole writes
//   service/  the service manager's notifications: ready, status, the watchdog
//   wiring/   the device map and the operator's notices
//   time/     the clock, pacing, the paced and the literal spin loop, timing set-up,
//             the UTC wall clock of time slots
//   terminal/ the tty and stream terminals, the key decoder, code page 437
//   ports/    the key devices and the port router
//   sound/    the tone outputs and the speaker's choice
//   guardian/ the process that releases what a killed keyer held
// Beside this header: the safe shutdown and the wiring probe, which span several families.
#pragma once

#include "platform/linux/guardian/guardian.h"
#include "platform/linux/os/files.h"
#include "platform/linux/ports/port_router.h"
#include "platform/linux/service/systemd_notify.h"
#include "platform/linux/sound/tone_device.h"
#include "platform/linux/terminal/terminal.h"
#include "platform/linux/time/clock.h"
#include "platform/linux/time/paced_loop.h"
#include "platform/linux/time/timing_setup.h"
#include "platform/linux/time/wall_clock.h"
#include "platform/linux/wiring/device_map.h"
#include "platform/linux/wiring/notices.h"
