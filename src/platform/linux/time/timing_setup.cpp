// Uses prctl(PR_SET_TIMERSLACK), sched_setattr (the time slice), sched_setscheduler(SCHED_FIFO)
// and mlockall.
#include "platform/linux/time/timing_setup.h"

#include <sched.h>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>

namespace dotward::linux_machine {

namespace {

// Low among real-time priorities: above every normal process, below the kernel's threaded
// interrupt handlers (50), which must still run while the keyer polls the clock.
constexpr int fifoPriority = 10;

}  // namespace

// The slack is in nanoseconds, and 1 is the least that can be asked for: 0 would put the thread's
// default slack back.
void minimiseTimerSlack() { prctl(PR_SET_TIMERSLACK, 1UL, 0UL, 0UL, 0UL); }

namespace {

// The kernel's struct sched_attr (linux/sched/types.h), which glibc does not declare.
struct SchedAttr {
  // The kernel reads these fields by offset, so their order and widths are fixed: 48 bytes with no
  // padding.
  uint32_t size;
  uint32_t policy;
  uint64_t flags;
  int32_t nice;
  uint32_t priority;
  uint64_t runtime;
  uint64_t deadline;
  uint64_t period;
};

}  // namespace

bool startedRealtime() {
  // The kernel reports reset-on-fork as a flag bit within the policy number; left in, it would
  // make both comparisons fail.
  const int policy = sched_getscheduler(0) & ~SCHED_RESET_ON_FORK;
  return policy == SCHED_FIFO || policy == SCHED_RR;
}

std::string leaveRealtime() {
  if (!startedRealtime()) return "";
  // SCHED_OTHER accepts only static priority 0, which the empty braces give.
  sched_param param{};
  if (sched_setscheduler(0, SCHED_OTHER, &param) != 0)
    return std::string("could not leave real-time priority for the busy loop (") +
           std::strerror(errno) + ")";
  return "started at real-time priority: keying at normal priority, as the busy loop "
         "(loop = cpu) never sleeps";
}

bool shortenTimeSlice() {
  // The call below sets the policy as well as the slice, so going on would drop a real-time
  // process to SCHED_OTHER.
  if (startedRealtime()) return false;
  SchedAttr attr{};
  attr.size = sizeof attr;
  attr.policy = SCHED_OTHER;
  // The nice value is written along with the slice: left at 0, it would undo one the process was
  // started with.
  attr.nice = getpriority(PRIO_PROCESS, 0);
  attr.runtime = 100000;  // ns: the shortest slice the kernel takes
  return syscall(SYS_sched_setattr, 0, &attr, 0U) == 0;
}

// The first match decides. The map's word outranks the rest, and the service is looked at before
// the loop, so a busy loop started by hand gives "started by hand" as its reason.
PriorityAsk askedPriority(const TimingWiring& timing, bool service) {
  if (timing.priority == Priority::normal) return {false, "[timing] priority = normal"};
  if (timing.priority == Priority::realtime) return {true, "[timing] priority = realtime"};
  if (!service)
    return {false,
            "started by hand; the service units key at real time unless [timing] "
            "priority = normal"};
  if (timing.loop == SpinKind::cpu)
    return {false,
            "loop = cpu: the busy loop never sleeps, and at real time would starve the "
            "machine"};
  return {true, "the service's default"};
}

namespace {

const std::string fifoText = "SCHED_FIFO " + std::to_string(fifoPriority);

std::string fifoRefused(int error) {
  return std::string("real-time priority refused (") + std::strerror(error) +
         "): grant it with LimitRTPRIO=" + std::to_string(fifoPriority) +
         " in the service unit, or an rtprio line in /etc/security/limits.d";
}

std::string lockRefused(int error) {
  return std::string("memory not locked (") + std::strerror(error) +
         "): raise LimitMEMLOCK= in the service unit, or the memlock limit";
}

bool takeFifo() {
  sched_param param{};
  param.sched_priority = fifoPriority;
  return sched_setscheduler(0, SCHED_FIFO, &param) == 0;
}

}  // namespace

PriorityOutcome setPriority(const PriorityAsk& ask) {
  PriorityOutcome got;
  if (!ask.realtime) {
    got.line = "priority: normal (" + ask.why + ")";
    return got;
  }
  got.realtime = takeFifo();
  // Saved at once, since mlockall may overwrite errno; it means something only when takeFifo
  // failed.
  const int fifoError = errno;
  // Tried even when SCHED_FIFO was refused: the two are granted separately, and locked pages help
  // at normal priority too.
  got.locked = mlockall(MCL_CURRENT | MCL_FUTURE) == 0;
  const int lockError = errno;
  if (got.realtime && got.locked) {
    got.line = "priority: realtime (" + fifoText + ", memory locked; " + ask.why + ")";
  } else if (got.realtime) {
    got.line = "priority: realtime (" + fifoText + "; " + ask.why + "), " + lockRefused(lockError);
  } else {
    got.line = std::string("priority: normal") + (got.locked ? ", memory locked" : "") + ": " +
               fifoRefused(fifoError) + (got.locked ? "" : "; " + lockRefused(lockError));
  }
  return got;
}

std::string priorityCheck(const PriorityAsk& ask) {
  if (!ask.realtime) return "priority: normal (" + ask.why + ")";
  // Policy and parameters are both kept, as both are needed to go back, also for a process already
  // at real time.
  const int before = sched_getscheduler(0);
  sched_param was{};
  sched_getparam(0, &was);
  // A refused call leaves the scheduling as it was, so there is nothing to restore here.
  if (!takeFifo()) return "priority: normal: " + fifoRefused(errno);
  sched_setscheduler(0, before, &was);
  rlimit limit{};
  // Stays as it is for root or without a limit; a limit of 65536 bytes makes it "memory locked up
  // to 64 KiB".
  std::string memory = "memory locked";
  // Root locks past the limit (CAP_IPC_LOCK).
  if (geteuid() != 0 && getrlimit(RLIMIT_MEMLOCK, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY)
    memory += " up to " + std::to_string(limit.rlim_cur / 1024) + " KiB";
  return "priority: realtime (" + fifoText + ", " + memory + "; " + ask.why + ")";
}

}  // namespace dotward::linux_machine
