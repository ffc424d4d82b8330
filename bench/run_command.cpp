// dotward_bench run [--busy] DIR SECONDS PROGRAM: one run of the keyer, measured.
#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "bench/bench_common.h"
#include "bench/commands.h"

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
std::vector<pid_t> startBusyLoad() {
  std::vector<pid_t> pids;
  const long cores = sysconf(_SC_NPROCESSORS_ONLN);
  for (long i = 0; i < cores; ++i) {
    pid_t pid = fork();
    if (pid < 0) die("fork failed");
    if (pid == 0) {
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

  // The window leaves out start-up and the one second of calibration.
  sleepUntilNs(start + 3'000'000'000);
  std::optional<int64_t> cpu0 = cpuNs(pid);
  int64_t wall0 = monotonicNs();
  sleepUntilNs(start + static_cast<int64_t>(seconds * 1e9));
  std::optional<int64_t> cpu1 = cpuNs(pid);
  int64_t wall1 = monotonicNs();
  long hwm = statusKb(pid, "VmHWM");
  long preempted = statusKb(pid, "nonvoluntary_ctxt_switches");
  stopBusyLoad(load);
  Ending end = quitKeyer(pid, input[1]);
  close(input[1]);

  std::ofstream out(dir + "/run.txt");
  out << "start_ns " << start << "\n";
  if (cpu0 && cpu1) {
    out << "window_cpu_ns " << (*cpu1 - *cpu0) << "\n";
    out << "window_wall_ns " << (wall1 - wall0) << "\n";
  }
  out << "busy " << (busy ? 1 : 0) << "\n";
  out << "vm_hwm_kb " << hwm << "\n";
  out << "involuntary_switches " << preempted << "\n";
  out << "max_rss_kb " << end.usage.ru_maxrss << "\n";
  out << "exit " << (WIFEXITED(end.status) ? WEXITSTATUS(end.status) : 128 + WTERMSIG(end.status))
      << "\n";
  out << "terminated " << (end.terminated ? 1 : 0) << "\n";
  return 0;
}

}  // namespace bench
