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

void minimiseTimerSlack() { prctl(PR_SET_TIMERSLACK, 1UL, 0UL, 0UL, 0UL); }

namespace {

// The kernel's struct sched_attr (linux/sched/types.h), which glibc does not declare.
struct SchedAttr {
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
  const int policy = sched_getscheduler(0) & ~SCHED_RESET_ON_FORK;
  return policy == SCHED_FIFO || policy == SCHED_RR;
}

std::string leaveRealtime() {
  if (!startedRealtime()) return "";
  sched_param param{};
  if (sched_setscheduler(0, SCHED_OTHER, &param) != 0)
    return std::string("could not leave real-time priority for the busy loop (") +
           std::strerror(errno) + ")";
  return "started at real-time priority: keying at normal priority, as the busy loop "
         "(loop = cpu) never sleeps";
}

bool shortenTimeSlice() {
  if (startedRealtime()) return false;
  SchedAttr attr{};
  attr.size = sizeof attr;
  attr.policy = SCHED_OTHER;
  attr.nice = getpriority(PRIO_PROCESS, 0);
  attr.runtime = 100000;  // ns: the shortest slice the kernel takes
  return syscall(SYS_sched_setattr, 0, &attr, 0U) == 0;
}

std::string raisePriority() {
  std::string notice;
  sched_param param{};
  param.sched_priority = fifoPriority;
  if (sched_setscheduler(0, SCHED_FIFO, &param) != 0) {
    notice =
        std::string("real-time priority refused (") + std::strerror(errno) +
        "); keying at normal priority. Grant it with LimitRTPRIO=" + std::to_string(fifoPriority) +
        " in the service unit, or an rtprio line in /etc/security/limits.d.";
  }
  if (mlockall(MCL_CURRENT | MCL_FUTURE) != 0) {
    if (!notice.empty()) notice += "\n";
    notice += std::string("memory not locked (") + std::strerror(errno) +
              "); raise LimitMEMLOCK or the memlock limit to lock it.";
  }
  return notice;
}

}  // namespace dotward::linux_machine
