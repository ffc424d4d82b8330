// The keyer's timing as the device map's [timing] section asks for it: the spin loop and
// the scheduling of the process.
#pragma once

#include <memory>
#include <string>

#include "platform/linux/time/pacing.h"
#include "platform/linux/wiring/device_map.h"
#include "platform/machine.h"

namespace dotward::linux_machine {

// Sets the thread's timer slack to its minimum, so that a sleep wakes as close to its
// deadline as the kernel can; threads started afterwards inherit it.
void minimiseTimerSlack();

// Asks the scheduler (EEVDF, Linux 6.12 and later) for the shortest time slice, so that
// the keyer, which sleeps nearly all the time, runs as soon as it wakes on a busy machine
// instead of after another process's slice. False where the kernel does not take it, and
// where the process already runs at a real-time policy (a service unit's
// CPUSchedulingPolicy=), which it keeps.
bool shortenTimeSlice();

// True when the process was started at a real-time policy (SCHED_FIFO or SCHED_RR).
bool startedRealtime();

// For the busy loop, which never sleeps: a process started at a real-time policy goes
// back to normal priority, since it would hold a processor from everything else. Returns
// "" or the notice for the operator.
std::string leaveRealtime();

// For priority = realtime: SCHED_FIFO and every page locked, so that neither other
// processes nor paging delay a wake-up. Returns "" or, when the kernel refuses (no
// CAP_SYS_NICE or RLIMIT_RTPRIO, RLIMIT_MEMLOCK too small), a notice for the operator:
// the keyer goes on at normal priority.
std::string raisePriority();

}  // namespace dotward::linux_machine
