// dotward_bench run [--busy] DIR SECONDS PROGRAM: one run of the keyer, measured.
#include <arpa/inet.h>
#include <dirent.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "bench/bench_common.h"
#include "bench/commands.h"
#include "platform/timer.h"

namespace bench {

namespace {

// CPU time of every thread of `pid` in nanoseconds, from the scheduler's own accounting
// (nanosecond resolution; /proc/PID/stat only has 10 ms ticks).
std::optional<int64_t> cpuNs(pid_t pid) {
  std::string base = "/proc/" + std::to_string(pid) + "/task";
  DIR* dir = opendir(base.c_str());
  if (dir == nullptr) return std::nullopt;
  int64_t total = 0;
  bool any = false;
  while (dirent* e = readdir(dir)) {
    if (e->d_name[0] == '.') continue;
    std::ifstream in(base + "/" + e->d_name + "/schedstat");
    long long ns = 0;
    if (in >> ns) {
      total += ns;
      any = true;
    }
  }
  closedir(dir);
  if (!any) return std::nullopt;
  return total;
}

long statusKb(pid_t pid, const std::string& field) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(in, line))
    if (line.rfind(field + ":", 0) == 0) return std::atol(line.c_str() + field.size() + 1);
  return -1;
}

// PROGRAM in DIR in redirected mode: stdin the read end of `input`, stdout DIR/out.txt,
// stderr DIR/err.txt.
pid_t startKeyer(const std::string& dir, const std::string& program, int input[2]) {
  pid_t pid = fork();
  if (pid < 0) die("fork failed");
  if (pid == 0) {
    if (chdir(dir.c_str()) != 0) _exit(127);
    int out = open("out.txt", O_WRONLY | O_CREAT | O_TRUNC, 0644);
    int err = open("err.txt", O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (out < 0 || err < 0) _exit(127);
    dup2(input[0], 0);
    dup2(out, 1);
    dup2(err, 2);
    close(input[0]);
    close(input[1]);
    execl(program.c_str(), program.c_str(), static_cast<char*>(nullptr));
    _exit(127);
  }
  close(input[0]);
  return pid;
}

// One spinning process per core, at normal priority, as a machine busy with other work.
// The load is a session of its own, as another user's or service's work is: with the
// scheduler's autogroups (CONFIG_SCHED_AUTOGROUP, on by default) processes of the keyer's
// own session share its group's weight, and 15 loops there held the woken keyer off its
// processor for up to 28 ms instead of 2.6 ms (one run each, this machine).
std::vector<pid_t> startBusyLoad() {
  std::vector<pid_t> pids;
  const long cores = sysconf(_SC_NPROCESSORS_ONLN);
  for (long i = 0; i < cores; ++i) {
    pid_t pid = fork();
    if (pid < 0) die("fork failed");
    if (pid == 0) {
      setsid();
      volatile unsigned long spin = 0;
      for (;;) spin = spin + 1;
    }
    pids.push_back(pid);
  }
  return pids;
}

void stopBusyLoad(const std::vector<pid_t>& pids) {
  for (pid_t pid : pids) kill(pid, SIGKILL);
  for (pid_t pid : pids) waitpid(pid, nullptr, 0);
}

struct Ending {
  int status = 0;
  rusage usage{};
  bool terminated = false;
};

// Q is read between two characters; the dialog then waits for the answer. SIGTERM when
// the keyer has not ended 5 s later.
Ending quitKeyer(pid_t pid, int input) {
  Ending e;
  (void)!write(input, "q", 1);
  sleepUntilNs(monotonicNs() + 500'000'000);
  (void)!write(input, "y\r", 2);
  bool ended = false;
  for (int i = 0; i < 100 && !ended; ++i) {
    ended = wait4(pid, &e.status, WNOHANG, &e.usage) == pid;
    if (!ended) sleepUntilNs(monotonicNs() + 50'000'000);
  }
  if (!ended) {
    kill(pid, SIGTERM);
    wait4(pid, &e.status, 0, &e.usage);
    e.terminated = true;
  }
  return e;
}

// Samples of the child's CPU time every 250 ms while it runs, to DIR/cpu.txt as
// "MONOTONIC-NS CPU-NS" lines, so that a report can take the CPU of any stretch (the long
// dash); returns at `until`.
void sampleCpu(pid_t pid, int64_t until, std::ofstream& out) {
  for (int64_t next = monotonicNs(); next < until; next += 250'000'000) {
    sleepUntilNs(std::min(next, until));
    if (std::optional<int64_t> cpu = cpuNs(pid)) out << monotonicNs() << " " << *cpu << "\n";
  }
  sleepUntilNs(until);
}

// The seconds since local midnight of a key log's monotonic time stamps: the offset of the
// real-time clock and the local midnight of the run, for placing writes among the ticks
// of the keyer's time of day.
void writeClocks(std::ofstream& out) {
  timespec real{}, mono{};
  clock_gettime(CLOCK_REALTIME, &real);
  clock_gettime(CLOCK_MONOTONIC, &mono);
  const int64_t offset =
      (int64_t{real.tv_sec} - mono.tv_sec) * 1000000000 + (real.tv_nsec - mono.tv_nsec);
  tm local{};
  time_t now = real.tv_sec;
  localtime_r(&now, &local);
  local.tm_hour = local.tm_min = local.tm_sec = 0;
  local.tm_isdst = -1;
  out << "realtime_offset_ns " << offset << "\n";
  out << "midnight_s " << static_cast<long long>(mktime(&local)) << "\n";
}

struct Measured {
  int64_t start = 0;
  std::optional<int64_t> cpu0, cpu1;
  int64_t wall0 = 0, wall1 = 0;
  long hwm = -1, preempted = -1;
};

// The window leaves out start-up and the one second of calibration.
Measured measure(pid_t pid, int64_t start, double seconds, const std::string& dir) {
  Measured m;
  m.start = start;
  std::ofstream samples(dir + "/cpu.txt");
  sampleCpu(pid, start + 3'000'000'000, samples);
  m.cpu0 = cpuNs(pid);
  m.wall0 = monotonicNs();
  sampleCpu(pid, start + static_cast<int64_t>(seconds * 1e9), samples);
  m.cpu1 = cpuNs(pid);
  m.wall1 = monotonicNs();
  m.hwm = statusKb(pid, "VmHWM");
  m.preempted = statusKb(pid, "nonvoluntary_ctxt_switches");
  return m;
}

void writeRun(const std::string& dir, const Measured& m, bool busy, const Ending& end) {
  std::ofstream out(dir + "/run.txt");
  out << "start_ns " << m.start << "\n";
  if (m.cpu0 && m.cpu1) {
    out << "window_cpu_ns " << (*m.cpu1 - *m.cpu0) << "\n";
    out << "window_wall_ns " << (m.wall1 - m.wall0) << "\n";
  }
  out << "busy " << (busy ? 1 : 0) << "\n";
  out << "vm_hwm_kb " << m.hwm << "\n";
  out << "involuntary_switches " << m.preempted << "\n";
  out << "max_rss_kb " << end.usage.ru_maxrss << "\n";
  out << "exit " << (WIFEXITED(end.status) ? WEXITSTATUS(end.status) : 128 + WTERMSIG(end.status))
      << "\n";
  out << "terminated " << (end.terminated ? 1 : 0) << "\n";
  writeClocks(out);
}

// Debian's cwdaemon in DIR, keying DTR of "ttyS0" through the shim into DIR/keys.log and
// debug output in DIR/out.txt; its UDP port on 127.0.0.1.
pid_t startDaemon(const std::string& dir, const std::string& shim, const std::string& wpm,
                  const std::string& port) {
  pid_t pid = fork();
  if (pid < 0) die("fork failed");
  if (pid == 0) {
    if (chdir(dir.c_str()) != 0) _exit(127);
    int out = open("out.txt", O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (out < 0) _exit(127);
    dup2(out, 1);
    dup2(out, 2);
    setenv("LD_PRELOAD", shim.c_str(), 1);
    setenv("BENCH_SHIM_DEVICE", "/dev/ttyS0", 1);
    setenv("BENCH_SHIM_LOG", (dir + "/keys.log").c_str(), 1);
    execlp("cwdaemon", "cwdaemon", "-n", "-d", "ttyS0", "-x", "n", "-s", wpm.c_str(), "-p",
           port.c_str(), "-y", "w", static_cast<char*>(nullptr));
    _exit(127);
  }
  return pid;
}

void sendText(const std::string& port, const std::string& text) {
  int s = socket(AF_INET, SOCK_DGRAM, 0);
  if (s < 0) die("socket failed");
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_port = htons(static_cast<uint16_t>(std::atoi(port.c_str())));
  to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (sendto(s, text.data(), text.size(), 0, reinterpret_cast<sockaddr*>(&to), sizeof to) < 0)
    die("cannot send to cwdaemon on port " + port);
  close(s);
}

}  // namespace

int runCommand(int argc, char** argv) {
  bool busy = argc > 2 && std::strcmp(argv[2], "--busy") == 0;
  if (argc != (busy ? 6 : 5)) die("usage: run [--busy] DIR SECONDS PROGRAM");
  std::string dir = argv[busy ? 3 : 2];
  double seconds = std::atof(argv[busy ? 4 : 3]);
  std::string program = argv[busy ? 5 : 4];
  if (seconds < 4) die("a run needs at least 4 seconds");

  int input[2];
  if (pipe(input) != 0) die("pipe failed");
  signal(SIGPIPE, SIG_IGN);
  // Calibration runs on the busy machine too: that is the case the clock loop is for.
  std::vector<pid_t> load = busy ? startBusyLoad() : std::vector<pid_t>{};
  const int64_t start = monotonicNs();
  pid_t pid = startKeyer(dir, program, input);
  Measured m = measure(pid, start, seconds, dir);
  stopBusyLoad(load);
  Ending end = quitKeyer(pid, input[1]);
  close(input[1]);
  writeRun(dir, m, busy, end);
  return 0;
}

int referenceCommand(int argc, char** argv) {
  if (argc != 4) die("usage: reference DIR SECONDS");
  const std::string dir = argv[2];
  const double seconds = std::atof(argv[3]);
  if (seconds < 4) die("a run needs at least 4 seconds");
  const int64_t start = monotonicNs();
  pid_t pid = fork();
  if (pid < 0) die("fork failed");
  if (pid == 0) {
    // What the port long dash must do at the least: wake once a tick and log one line.
    int log = open((dir + "/ref.log").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    const int64_t tick = static_cast<int64_t>(dotward::timer::tickSeconds * 1e9);
    for (int64_t next = monotonicNs();; next += tick) {
      sleepUntilNs(next);
      (void)!write(log, "1234567.123456789 02FC 1\n", 25);
    }
  }
  Measured m = measure(pid, start, seconds, dir);
  Ending end;
  kill(pid, SIGKILL);
  wait4(pid, &end.status, 0, &end.usage);
  end.status = 0;
  writeRun(dir, m, false, end);
  return 0;
}

int daemonCommand(int argc, char** argv) {
  bool busy = argc > 2 && std::strcmp(argv[2], "--busy") == 0;
  const int first = busy ? 3 : 2;
  if (argc != first + 6) die("usage: daemon [--busy] DIR SECONDS SHIM WPM PORT TEXT");
  std::string dir = argv[first];
  double seconds = std::atof(argv[first + 1]);
  std::string shim = argv[first + 2], wpm = argv[first + 3], port = argv[first + 4];
  std::string text = argv[first + 5];
  if (seconds < 4) die("a run needs at least 4 seconds");
  std::vector<pid_t> load = busy ? startBusyLoad() : std::vector<pid_t>{};
  const int64_t start = monotonicNs();
  pid_t pid = startDaemon(dir, shim, wpm, port);
  // As long as the keyer's calibration second, so that both are measured keying.
  sleepUntilNs(start + 1'000'000'000);
  sendText(port, text);
  Measured m = measure(pid, start, seconds, dir);
  stopBusyLoad(load);
  Ending end;
  kill(pid, SIGTERM);
  wait4(pid, &end.status, 0, &end.usage);
  // SIGTERM is how the daemon is meant to end.
  if (WIFSIGNALED(end.status) && WTERMSIG(end.status) == SIGTERM) end.status = 0;
  writeRun(dir, m, busy, end);
  return 0;
}

}  // namespace bench
