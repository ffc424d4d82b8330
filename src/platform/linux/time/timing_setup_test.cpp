#include "platform/linux/time/timing_setup.h"

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>

namespace dotward::linux_machine {
namespace {

TEST(Priority, TheMapsWordElseRealTimeOnlyUnderTheUnits) {
  struct Case {
    std::optional<Priority> word;
    SpinKind loop;
    bool service;
    bool realtime;
    const char* line;  // what a keyer that is not raised says
  } cases[] = {
      {std::nullopt, SpinKind::clock, true, true, ""},
      {std::nullopt, SpinKind::clock, false, false,
       "priority: normal (started by hand; the service units key at real time unless [timing] "
       "priority = normal)"},
      {Priority::normal, SpinKind::clock, true, false,
       "priority: normal ([timing] priority = normal)"},
      {Priority::realtime, SpinKind::clock, false, true, ""},
      {std::nullopt, SpinKind::cpu, true, false,
       "priority: normal (loop = cpu: the busy loop never sleeps, and at real time would starve "
       "the machine)"},
      {std::nullopt, SpinKind::cpu, false, false,
       "priority: normal (started by hand; the service units key at real time unless [timing] "
       "priority = normal)"},
  };
  for (const Case& c : cases) {
    const TimingWiring timing{c.loop, c.word};
    const PriorityAsk ask = askedPriority(timing, c.service);
    SCOPED_TRACE(ask.why);
    EXPECT_EQ(ask.realtime, c.realtime);
    if (c.realtime) {
      EXPECT_EQ(ask.why, c.word ? "[timing] priority = realtime" : "the service's default");
      continue;
    }
    // Not asked, nothing is tried: the line says why, for the keyer and for --check alike.
    EXPECT_EQ(setPriority(ask).line, c.line);
    EXPECT_EQ(priorityCheck(ask), c.line);
  }
}

// A keyer without the rights (an unprivileged user, no real-time or lock allowance) goes
// on at normal priority, and its one line says what to grant for each.
TEST(Priority, RefusedRealTimeAndLockSayWhatToGrant) {
  int pipe[2];
  ASSERT_EQ(::pipe(pipe), 0);
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    const rlimit none{0, 0};
    const rlimit small{64 * 1024, 64 * 1024};
    setrlimit(RLIMIT_RTPRIO, &none);
    setrlimit(RLIMIT_MEMLOCK, &small);
    if (geteuid() == 0 && (setgid(65534) != 0 || setuid(65534) != 0)) _exit(3);
    const PriorityOutcome got = setPriority({true, "the service's default"});
    const std::string said = got.line + (got.realtime || got.locked ? " (granted)" : "");
    _exit(write(pipe[1], said.data(), said.size()) == static_cast<ssize_t>(said.size()) ? 0 : 4);
  }
  ::close(pipe[1]);
  std::string said;
  char buffer[512];
  for (ssize_t n; (n = read(pipe[0], buffer, sizeof buffer)) > 0;) said.append(buffer, n);
  ::close(pipe[0]);
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  // (The sanitizers' mlockall does nothing and succeeds: the memory half shows only in a
  // plain build.)
  const std::string fifo =
      "real-time priority refused (Operation not permitted): grant it with LimitRTPRIO=10 in "
      "the service unit, or an rtprio line in /etc/security/limits.d";
  const std::string lock =
      "; memory not locked (Cannot allocate memory): raise LimitMEMLOCK= in the service unit, "
      "or the memlock limit";
  EXPECT_TRUE(said == "priority: normal: " + fifo + lock ||
              said == "priority: normal, memory locked: " + fifo + " (granted)")
      << said;
}

}  // namespace
}  // namespace dotward::linux_machine
