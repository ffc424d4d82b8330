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

// Whether the keyer asks for real-time priority, and why: the map's [timing] priority
// when it says, else real time under the service units (`service`) and normal priority
// for a keyer started by hand; never with the busy loop, which never sleeps.
struct PriorityAsk {
  bool realtime = false;
  std::string why;  // "[timing] priority = normal", "the service's default"...
};
PriorityAsk askedPriority(const TimingWiring& timing, bool service);

// What the keyer got, said in one line for the operator's log: "priority: realtime
// (SCHED_FIFO 10, memory locked)", or "priority: normal (...)" with why.
struct PriorityOutcome {
  bool realtime = false;  // SCHED_FIFO
  bool locked = false;    // every page, present and future (mlockall)
  std::string line;
};

// For a keyer that asks for real time: SCHED_FIFO and every page locked, so that neither
// other processes nor paging delay a wake-up. Where the kernel refuses either (no
// CAP_SYS_NICE or RLIMIT_RTPRIO, RLIMIT_MEMLOCK too small), the keyer goes on without it,
// and the line says what to grant. Not asked, nothing changes and the line says why.
PriorityOutcome setPriority(const PriorityAsk& ask);

// The same said without keeping anything, for --check: SCHED_FIFO is tried and left
// again; the memory lock is judged by its limit (locking here would lock the checker).
std::string priorityCheck(const PriorityAsk& ask);

}  // namespace dotward::linux_machine
