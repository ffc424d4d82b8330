// The benchmark's driver and analyser (make bench).
//
//   dotward_bench run DIR SECONDS PROGRAM
//     runs PROGRAM in DIR in redirected mode (stdin a pipe kept open, stdout DIR/out.txt),
//     samples its CPU time between 3 s after exec and SECONDS, then answers Q with y
//     (SIGTERM if it has not ended 5 s later); writes DIR/run.txt.
//   dotward_bench report --scratch DIR [--port WPM:DIR]... [--speaker WPM:HZ:DIR]...
//     analyses the key logs and WAV recordings of those runs and prints one Markdown table.
//
// The key log and the child's CPU clock are read on CLOCK_MONOTONIC, the key log's own
// clock, so start-up is measured from the moment before fork to the first logged write.
#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sndfile.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fstream>
#include <map>
#include <numbers>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "platform/linux/key_device.h"
#include "platform/linux/pacing.h"
#include "platform/linux/real_machine.h"
#include "platform/linux/tone_renderer.h"

namespace {

using namespace dotward::linux_machine;

[[noreturn]] void die(const std::string& what) {
  std::fprintf(stderr, "dotward_bench: %s\n", what.c_str());
  std::exit(2);
}

int64_t monotonicNs() {
  timespec t{};
  clock_gettime(CLOCK_MONOTONIC, &t);
  return int64_t{t.tv_sec} * 1000000000 + t.tv_nsec;
}

void sleepUntilNs(int64_t deadline) {
  timespec t{static_cast<time_t>(deadline / 1000000000), static_cast<long>(deadline % 1000000000)};
  while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &t, nullptr) == EINTR) {
  }
}

std::string readText(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

// ---- Statistics ----------------------------------------------------------------------

double median(std::vector<double> v) {
  if (v.empty()) return NAN;
  std::sort(v.begin(), v.end());
  size_t m = v.size() / 2;
  return v.size() % 2 ? v[m] : (v[m - 1] + v[m]) / 2;
}

double standardDeviation(const std::vector<double>& v) {
  if (v.size() < 2) return NAN;
  double mean = 0;
  for (double x : v) mean += x;
  mean /= static_cast<double>(v.size());
  double sum = 0;
  for (double x : v) sum += (x - mean) * (x - mean);
  return std::sqrt(sum / static_cast<double>(v.size() - 1));
}

// The q-quantile by the nearest-rank rule.
double quantile(std::vector<double> v, double q) {
  if (v.empty()) return NAN;
  std::sort(v.begin(), v.end());
  size_t rank = static_cast<size_t>(std::ceil(q * static_cast<double>(v.size())));
  return v[std::clamp<size_t>(rank, 1, v.size()) - 1];
}

std::string fixed(double v, int decimals) {
  if (std::isnan(v)) return "–";
  char b[64];
  std::snprintf(b, sizeof b, "%.*f", decimals, v);
  return b;
}

// ---- run -----------------------------------------------------------------------------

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

int runCommand(int argc, char** argv) {
  if (argc != 5) die("usage: run DIR SECONDS PROGRAM");
  std::string dir = argv[2];
  double seconds = std::atof(argv[3]);
  std::string program = argv[4];
  if (seconds < 4) die("a run needs at least 4 seconds");

  int input[2];
  if (pipe(input) != 0) die("pipe failed");
  signal(SIGPIPE, SIG_IGN);
  const int64_t start = monotonicNs();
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

  // The window leaves out the one second of calibration, which spins whatever the output.
  const int64_t windowStart = start + 3'000'000'000;
  const int64_t windowEnd = start + static_cast<int64_t>(seconds * 1e9);
  sleepUntilNs(windowStart);
  std::optional<int64_t> cpu0 = cpuNs(pid);
  int64_t wall0 = monotonicNs();
  sleepUntilNs(windowEnd);
  std::optional<int64_t> cpu1 = cpuNs(pid);
  int64_t wall1 = monotonicNs();
  long hwm = statusKb(pid, "VmHWM");
  long preempted = statusKb(pid, "nonvoluntary_ctxt_switches");

  // Q is read between two characters; the dialog then waits for the answer.
  (void)!write(input[1], "q", 1);
  sleepUntilNs(monotonicNs() + 500'000'000);
  (void)!write(input[1], "y\r", 2);
  int status = 0;
  rusage usage{};
  bool ended = false;
  for (int i = 0; i < 100 && !ended; ++i) {
    ended = wait4(pid, &status, WNOHANG, &usage) == pid;
    if (!ended) sleepUntilNs(monotonicNs() + 50'000'000);
  }
  bool terminated = false;
  if (!ended) {
    kill(pid, SIGTERM);
    wait4(pid, &status, 0, &usage);
    terminated = true;
  }
  close(input[1]);

  std::ofstream out(dir + "/run.txt");
  out << "start_ns " << start << "\n";
  if (cpu0 && cpu1) {
    out << "window_cpu_ns " << (*cpu1 - *cpu0) << "\n";
    out << "window_wall_ns " << (wall1 - wall0) << "\n";
  }
  out << "vm_hwm_kb " << hwm << "\n";
  out << "involuntary_switches " << preempted << "\n";
  out << "max_rss_kb " << usage.ru_maxrss << "\n";
  out << "exit " << (WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status)) << "\n";
  out << "terminated " << (terminated ? 1 : 0) << "\n";
  return 0;
}

std::map<std::string, double> readRun(const std::string& dir) {
  std::map<std::string, double> values;
  std::ifstream in(dir + "/run.txt");
  if (!in) die("no run.txt in " + dir);
  std::string key;
  double value;
  while (in >> key >> value) values[key] = value;
  return values;
}

// The computer speed factor shown on the main screen, or -1.
long shownSpeedFactor(const std::string& dir) {
  std::string text = readText(dir + "/out.txt");
  const std::string label = "computer speed factor =";
  size_t at = text.find(label);
  return at == std::string::npos ? -1 : std::atol(text.c_str() + at + label.size());
}

// ---- Port keying from the key log ----------------------------------------------------

struct PortWrite {
  int64_t ns;
  int byte;
};

std::vector<PortWrite> readKeyLog(const std::string& path) {
  std::vector<PortWrite> writes;
  std::ifstream in(path);
  if (!in) die("cannot read " + path);
  std::string line;
  while (std::getline(in, line)) {
    long long secs = 0, nanos = 0;
    unsigned port = 0;
    int byte = 0;
    if (std::sscanf(line.c_str(), "%lld.%9lld %x %d", &secs, &nanos, &port, &byte) != 4)
      die("bad key log line in " + path + ": " + line);
    writes.push_back({secs * 1000000000 + nanos, byte});
  }
  return writes;
}

enum Kind { dotKind, dashKind, elementGapKind, charGapKind, wordGapKind, kindCount };
const char* const kindNames[kindCount] = {"dot", "dash", "element gap", "character gap",
                                          "word gap"};
// Nominal lengths in dots: the gaps between characters and between words hold, besides the
// character gap itself, the silence that ends the last element (and the word space).
const double kindDots[kindCount] = {1, 3, 1, 3, 9};

struct PortResult {
  double wpm = 0;
  std::vector<double> seconds[kindCount];
  size_t unclassified = 0;
  double startUpSeconds = NAN;
  long speedFactor = -1;
  std::map<std::string, double> run;
};

PortResult analysePort(double wpm, const std::string& dir, int keyDown, int keyUp) {
  PortResult r;
  r.wpm = wpm;
  r.run = readRun(dir);
  r.speedFactor = shownSpeedFactor(dir);
  std::vector<PortWrite> w = readKeyLog(dir + "/keys.log");
  if (w.empty()) die("empty key log in " + dir);
  r.startUpSeconds =
      static_cast<double>(w.front().ns - static_cast<int64_t>(r.run["start_ns"])) / 1e9;
  const double unit = 1.2 / wpm;

  // Key-down periods: a down write to the next write. Key-up periods: the first up write
  // after a down to the next down; the number of up writes in it tells which gap it is.
  size_t i = 0;
  while (i < w.size() && w[i].byte != keyDown) ++i;
  while (i + 1 < w.size()) {
    size_t up = i + 1;
    if (w[up].byte != keyUp) die("a key-down write not followed by key up in " + dir);
    double on = static_cast<double>(w[up].ns - w[i].ns) / 1e9;
    size_t next = up;
    while (next < w.size() && w[next].byte != keyDown) ++next;
    r.seconds[on < 2 * unit ? dotKind : dashKind].push_back(on);
    if (next == w.size()) break;  // the last silence has no end: the quit dialog
    double off = static_cast<double>(w[next].ns - w[up].ns) / 1e9;
    switch (next - up) {
      case 1:
        r.seconds[elementGapKind].push_back(off);
        break;
      case 2:
        r.seconds[charGapKind].push_back(off);
        break;
      case 4:
        r.seconds[wordGapKind].push_back(off);
        break;
      default:
        ++r.unclassified;
    }
    i = next;
  }
  return r;
}

// The cost of one key log line as keying pays it: the clock read, the formatting and the
// write(2), through the program's own key log.
double keyLogWriteMicros(const std::string& scratch) {
  std::string path = scratch + "/probe.log";
  std::remove(path.c_str());
  std::unique_ptr<KeyDevice> log = makeKeyLog(path, monotonicPacing());
  log->open();
  const int count = 20000;
  for (int i = 0; i < 1000; ++i) log->write(0x2FC, 2);  // warm the page cache and the file
  int64_t t0 = monotonicNs();
  for (int i = 0; i < count; ++i) log->write(0x2FC, static_cast<uint8_t>(1 + i % 2));
  int64_t t1 = monotonicNs();
  log->close();
  std::remove(path.c_str());
  return static_cast<double>(t1 - t0) / count / 1000;
}

// What the calibration's clock read adds to each 1000-iteration block it times, as a
// fraction of the block: keying spins without it, so every wait comes out that much short.
// Blocks with and without the read alternate in short rounds, so that a drift of the CPU's
// speed falls on both alike; the program's own loop and clock are used.
double clockReadShare() {
  std::unique_ptr<dotward::SpinLoop> spin = std::make_unique<CpuSpinLoop>();
  std::unique_ptr<dotward::Clock> clock = makeSystemClock();
  volatile float sink = 0;
  std::vector<double> bare, timed;
  for (int round = 0; round < 40; ++round) {
    int64_t t0 = monotonicNs();
    for (int i = 0; i < 5000; ++i) spin->spin(1000);
    int64_t t1 = monotonicNs();
    for (int i = 0; i < 5000; ++i) {
      spin->spin(1000);
      sink = clock->timeOfDay();
    }
    int64_t t2 = monotonicNs();
    bare.push_back(static_cast<double>(t1 - t0));
    timed.push_back(static_cast<double>(t2 - t1));
  }
  (void)sink;
  return median(timed) / median(bare) - 1;
}

// ---- Speaker timeline from the WAV recording -----------------------------------------

struct SpeakerResult {
  double wpm = 0;
  uint32_t rate = 0;
  size_t tones = 0, silences = 0;
  double toneErrorMin = INFINITY, toneErrorMax = -INFINITY;
  double silenceErrorMin = INFINITY, silenceErrorMax = -INFINITY;
  size_t offGrid = 0;    // edges not at the sample of their timer period
  size_t lateJoins = 0;  // silences longer than any the keying asks for
  size_t badTones = 0;   // tones of no length the keying asks for
  std::vector<double> dotSeconds;
  std::map<std::string, double> run;
};

// Periods of the timer that a sound of `ticks` lasts: n + n/2 for n = round(22 ticks).
long periodsOf(double ticks) {
  long n = std::lround(22.0 * ticks);
  return std::min(65535L, n + n / 2);
}

// The sound recorded for a tone of divisor d starting at sample s: a sine under the raised
// cosine edges, phase unknown. Returns the squared residual of the best fit over the window
// [from, to) when the tone starts at `s` (or ends before `s` when `atEnd`).
double edgeResidual(const std::vector<int16_t>& x, int64_t from, int64_t to, int64_t s, bool atEnd,
                    double ramp, double omega) {
  double ss = 0, sc = 0, cc = 0, xs = 0, xc = 0, xx = 0;
  for (int64_t j = from; j < to; ++j) {
    int64_t k = atEnd ? s - 1 - j : j - s;
    double envelope = 0;
    if (k >= 0) envelope = k < ramp ? 0.5 * (1 - std::cos(std::numbers::pi * (k + 0.5) / ramp)) : 1;
    double a = envelope * std::sin(omega * static_cast<double>(j));
    double b = envelope * std::cos(omega * static_cast<double>(j));
    double v = x[static_cast<size_t>(j)];
    ss += a * a, sc += a * b, cc += b * b, xs += v * a, xc += v * b, xx += v * v;
  }
  double det = ss * cc - sc * sc;
  if (det <= 1e-12) return xx;
  double p = (xs * cc - xc * sc) / det, q = (xc * ss - xs * sc) / det;
  return xx - p * xs - q * xc;
}

// The first sample of a tone whose first nonzero sample is `first` (the edge's first
// samples may round to zero), or one past the last of a tone whose last nonzero is `first`.
int64_t refineEdge(const std::vector<int16_t>& x, int64_t first, bool atEnd, double ramp,
                   double omega) {
  const int64_t reach = 4, window = 40;
  const int64_t size = static_cast<int64_t>(x.size());
  int64_t best = atEnd ? first + 1 : first;
  double bestResidual = INFINITY;
  for (int64_t d = 0; d < reach; ++d) {
    int64_t s = atEnd ? first + 1 + d : first - d;
    int64_t from = atEnd ? first - window : first - reach;
    int64_t to = atEnd ? first + reach + 1 : first + window;
    if (from < 0 || to > size) return best;
    double residual = edgeResidual(x, from, to, s, atEnd, ramp, omega);
    if (residual < bestResidual) bestResidual = residual, best = s;
  }
  return best;
}

SpeakerResult analyseSpeaker(double wpm, double hertz, const std::string& dir) {
  SpeakerResult r;
  r.wpm = wpm;
  r.run = readRun(dir);
  SF_INFO info{};
  std::string path = dir + "/beacon.wav";
  SNDFILE* file = sf_open(path.c_str(), SFM_READ, &info);
  if (file == nullptr) die("cannot read " + path);
  if (info.channels != 1) die(path + " is not mono");
  std::vector<int16_t> x(static_cast<size_t>(info.frames));
  sf_readf_short(file, x.data(), info.frames);
  sf_close(file);
  r.rate = static_cast<uint32_t>(info.samplerate);

  const double samplesPerPeriod = double{dotward::timer::periodClocks} * r.rate / dotward::timer::inputClockHz;
  auto sampleOf = [&](int64_t period) {  // the sample nearest the period's start
    return (period * int64_t{dotward::timer::periodClocks} * r.rate + dotward::timer::inputClockHz / 2) / dotward::timer::inputClockHz;
  };
  const double omega =
      2 * std::numbers::pi * (dotward::timer::inputClockHz / std::floor(dotward::timer::inputClockHz / hertz)) / r.rate;
  const double ramp = std::floor(rampSeconds * r.rate);

  // Audible runs: nonzero samples, bridging the odd sample of a tone that rounds to zero.
  struct Run {
    int64_t start, end;
  };
  std::vector<Run> runs;
  const int64_t bridge = 8;
  for (int64_t i = 0; i < static_cast<int64_t>(x.size()); ++i) {
    if (x[static_cast<size_t>(i)] == 0) continue;
    if (!runs.empty() && i - runs.back().end <= bridge)
      runs.back().end = i + 1;
    else
      runs.push_back({i, i + 1});
  }
  // The first run and the last may be cut by the start of the recording or the quit.
  if (runs.size() < 3) die("too few tones in " + path);
  for (Run& run : runs) {
    run.start = refineEdge(x, run.start, false, ramp, omega);
    run.end = refineEdge(x, run.end - 1, true, ramp, omega);
  }

  const double dot = 21.8 / wpm;
  const long dotPeriods = periodsOf(dot), dashPeriods = periodsOf(3 * dot);
  const long gapPeriods[] = {
      periodsOf(dot), periodsOf(dot) + periodsOf(2 * dot),
      periodsOf(dot) + periodsOf(2 * dot) + periodsOf(4 * dot) + periodsOf(2 * dot)};

  // Follow the timer's period count from the first whole tone's start: every edge must fall
  // on the sample of its period.
  int64_t period = std::llround(static_cast<double>(runs[1].start) / samplesPerPeriod);
  for (size_t i = 1; i + 1 < runs.size(); ++i) {
    const Run& run = runs[i];
    if (sampleOf(period) != run.start) ++r.offGrid;
    double length = static_cast<double>(run.end - run.start);
    long want = std::abs(length - dotPeriods * samplesPerPeriod) <
                        std::abs(length - dashPeriods * samplesPerPeriod)
                    ? dotPeriods
                    : dashPeriods;
    double error = length - want * samplesPerPeriod;
    if (std::abs(error) > samplesPerPeriod) ++r.badTones;
    r.toneErrorMin = std::min(r.toneErrorMin, error);
    r.toneErrorMax = std::max(r.toneErrorMax, error);
    if (want == dotPeriods) r.dotSeconds.push_back(length / r.rate);
    ++r.tones;
    period += want;
    if (sampleOf(period) != run.end) ++r.offGrid;

    double silence = static_cast<double>(runs[i + 1].start - run.end);
    long gap = gapPeriods[0];
    for (long g : gapPeriods)
      if (std::abs(silence - g * samplesPerPeriod) < std::abs(silence - gap * samplesPerPeriod))
        gap = g;
    error = silence - gap * samplesPerPeriod;
    if (std::abs(error) > samplesPerPeriod) {
      // A silence the keying did not ask for: the next tone came late. Pick the count up
      // again at that tone.
      ++r.lateJoins;
      period = std::llround(static_cast<double>(runs[i + 1].start) / samplesPerPeriod);
      continue;
    }
    r.silenceErrorMin = std::min(r.silenceErrorMin, error);
    r.silenceErrorMax = std::max(r.silenceErrorMax, error);
    ++r.silences;
    period += gap;
  }
  return r;
}

// ---- report --------------------------------------------------------------------------

struct Table {
  std::vector<std::vector<std::string>> rows;
  void add(std::vector<std::string> row) { rows.push_back(std::move(row)); }
  void print() const {
    for (size_t i = 0; i < rows.size(); ++i) {
      std::string line = "|";
      for (const std::string& cell : rows[i]) line += " " + cell + " |";
      std::puts(line.c_str());
      if (i == 0) {
        line = "|";
        for (size_t c = 0; c < rows[i].size(); ++c) line += c == 0 ? "---|" : "---:|";
        std::puts(line.c_str());
      }
    }
  }
};

std::string ratioCell(const std::vector<double>& v, double nominal) {
  if (v.empty()) return "–";
  std::vector<double> ratios;
  for (double s : v) ratios.push_back(s / nominal);
  double worst = *std::max_element(ratios.begin(), ratios.end(), [](double a, double b) {
    return std::abs(a - 1) < std::abs(b - 1);
  });
  return fixed(median(ratios), 4) + " (" + fixed(worst, 4) + ")";
}

// Spread among periods of one kind: the standard deviation, the median distance from the
// median (which a few preempted periods do not move), and the 99th percentile and the
// largest of those distances.
std::string jitterCell(const std::vector<double>& v) {
  if (v.size() < 2) return "–";
  double m = median(v);
  std::vector<double> deviations;
  for (double s : v) deviations.push_back(std::abs(s - m) * 1e6);
  return fixed(standardDeviation(v) * 1e6, 1) + " / " + fixed(median(deviations), 1) + " / " +
         fixed(quantile(deviations, 0.99), 1) + " / " +
         fixed(*std::max_element(deviations.begin(), deviations.end()), 1);
}

// How far the loop's speed wandered in the run: the slowest against the fastest median of
// nine successive dots.
std::string driftCell(const std::vector<double>& dots) {
  if (dots.size() < 9) return "–";
  double slowest = 0, fastest = INFINITY;
  for (size_t i = 0; i + 9 <= dots.size(); ++i) {
    double m = median(std::vector<double>(dots.begin() + static_cast<long>(i),
                                          dots.begin() + static_cast<long>(i) + 9));
    slowest = std::max(slowest, m);
    fastest = std::min(fastest, m);
  }
  return fixed(slowest / fastest, 4);
}

std::string cpuPercent(const std::map<std::string, double>& run) {
  auto cpu = run.find("window_cpu_ns"), wall = run.find("window_wall_ns");
  if (cpu == run.end() || wall == run.end() || wall->second <= 0) return "–";
  double share = cpu->second / wall->second;
  return fixed(share * 100, share < 0.1 ? 3 : 1) + " % (" + fixed(share * 60, share < 0.1 ? 3 : 1) +
         " s/min)";
}

std::string mib(const std::map<std::string, double>& run) {
  auto v = run.find("vm_hwm_kb");
  return v == run.end() || v->second < 0 ? "–" : fixed(v->second / 1024, 1);
}

int reportCommand(int argc, char** argv) {
  std::string scratch = ".";
  std::vector<PortResult> ports;
  std::vector<SpeakerResult> speakers;
  for (int i = 2; i + 1 < argc; i += 2) {
    std::string option = argv[i], value = argv[i + 1];
    size_t a = value.find(':');
    if (option == "--scratch") {
      scratch = value;
    } else if (option == "--port" && a != std::string::npos) {
      ports.push_back(analysePort(std::atof(value.c_str()), value.substr(a + 1), 1, 2));
    } else if (option == "--speaker" && a != std::string::npos) {
      size_t b = value.find(':', a + 1);
      if (b == std::string::npos) die("--speaker WPM:HZ:DIR");
      speakers.push_back(analyseSpeaker(std::atof(value.c_str()), std::atof(value.c_str() + a + 1),
                                        value.substr(b + 1)));
    } else {
      die("unknown option " + option);
    }
  }
  const double writeMicros = keyLogWriteMicros(scratch);
  const double clockShare = clockReadShare();

  // One column per speed, port and speaker runs of a speed side by side.
  std::vector<double> speeds;
  for (const PortResult& p : ports) speeds.push_back(p.wpm);
  for (const SpeakerResult& s : speakers)
    if (std::find(speeds.begin(), speeds.end(), s.wpm) == speeds.end()) speeds.push_back(s.wpm);
  std::sort(speeds.begin(), speeds.end());
  auto port = [&](double w) -> const PortResult* {
    for (const PortResult& p : ports)
      if (p.wpm == w) return &p;
    return nullptr;
  };
  auto speaker = [&](double w) -> const SpeakerResult* {
    for (const SpeakerResult& s : speakers)
      if (s.wpm == w) return &s;
    return nullptr;
  };
  auto row = [&](const std::string& label, auto cell, const std::string& goal) {
    std::vector<std::string> r{label};
    for (double w : speeds) r.push_back(cell(w));
    r.push_back(goal);
    return r;
  };

  Table t;
  std::vector<std::string> header{"Measure"};
  for (double w : speeds) header.push_back(fixed(w, 0) + " WPM");
  header.push_back("Goal");
  t.add(header);

  t.add(row(
      "Port: computer speed factor",
      [&](double w) {
        const PortResult* p = port(w);
        return p ? std::to_string(p->speedFactor) : "–";
      },
      ""));
  t.add(row(
      "Port: periods measured, dot / dash / element gap / character gap / word gap",
      [&](double w) {
        const PortResult* p = port(w);
        if (!p) return std::string("–");
        std::string s;
        for (int k = 0; k < kindCount; ++k)
          s += (k ? " / " : "") + std::to_string(p->seconds[k].size());
        return s;
      },
      "≥ 100 of each"));
  for (int k = 0; k < kindCount; ++k) {
    std::string name = kindNames[k];
    std::string goal = k == dotKind       ? "0.945 to 1.000"
                       : k >= charGapKind ? "below 1 by the lookup term"
                                          : "as the dot";
    t.add(row(
        "Port " + name + ": length ÷ " + fixed(kindDots[k], 0) + " × 1.2/w, median (worst)",
        [&](double w) {
          const PortResult* p = port(w);
          return p ? ratioCell(p->seconds[k], kindDots[k] * 1.2 / w) : "–";
        },
        goal));
    t.add(row(
        "Port " + name + ": jitter sd / median / p99 / max distance from the median, µs",
        [&](double w) {
          const PortResult* p = port(w);
          return p ? jitterCell(p->seconds[k]) : "–";
        },
        "sd ≤ 10, max ≤ 50 (idle machine)"));
  }
  t.add(row(
      "Port: dot ratio the calibration's 18.2 Hz clock accounts for: start-up ÷ 1.05 to 1.04 s",
      [&](double w) {
        // The second counted ends at the clock step that takes the stepped reading past 1 s:
        // 1.04 or 1.05 s counted for the time that really went by, which start-up shows.
        const PortResult* p = port(w);
        return p ? fixed(p->startUpSeconds / 1.05, 3) + " to " + fixed(p->startUpSeconds / 1.04, 3)
                 : "–";
      },
      "holds the dot ratio when the loop's speed is steady"));
  t.add(row(
      "Port: the calibration's clock read, share of a timed 1000-iteration block, %",
      [&](double) { return fixed(clockShare * 100, 2); }, "≈ 0 (keying spins without it)"));
  t.add(row(
      "Port: loop speed drift, slowest ÷ fastest median of 9 successive dots",
      [&](double w) {
        const PortResult* p = port(w);
        return p ? driftCell(p->seconds[dotKind]) : "–";
      },
      "1 (steady machine)"));
  t.add(row(
      "Port: key log line (clock read, format, write(2)) inside each period, µs",
      [&](double) { return fixed(writeMicros, 2); }, "small against 50 µs"));
  t.add(row(
      "Port: times the keyer was preempted in the run (involuntary context switches)",
      [&](double w) {
        const PortResult* p = port(w);
        if (!p || !p->run.count("involuntary_switches")) return std::string("–");
        return fixed(p->run.at("involuntary_switches"), 0);
      },
      "0 on an idle machine"));
  t.add(row(
      "Port: key-up periods of no known kind",
      [&](double w) {
        const PortResult* p = port(w);
        return p ? std::to_string(p->unclassified) : "–";
      },
      "0"));

  t.add(row(
      "Speaker: tones / silences checked (WAV rate)",
      [&](double w) {
        const SpeakerResult* s = speaker(w);
        return s ? std::to_string(s->tones) + " / " + std::to_string(s->silences) + " (" +
                       std::to_string(s->rate) + " Hz)"
                 : "–";
      },
      ""));
  t.add(row(
      "Speaker: tone length − n + ⌊n/2⌋ periods, samples, min / max",
      [&](double w) {
        const SpeakerResult* s = speaker(w);
        return s ? fixed(s->toneErrorMin, 2) + " / " + fixed(s->toneErrorMax, 2) : "–";
      },
      "within ±1"));
  t.add(row(
      "Speaker: silence length − its periods, samples, min / max",
      [&](double w) {
        const SpeakerResult* s = speaker(w);
        return s ? fixed(s->silenceErrorMin, 2) + " / " + fixed(s->silenceErrorMax, 2) : "–";
      },
      "within ±1"));
  t.add(row(
      "Speaker: edges off their period's sample / late joins / tones of no known length",
      [&](double w) {
        const SpeakerResult* s = speaker(w);
        return s ? std::to_string(s->offGrid) + " / " + std::to_string(s->lateJoins) + " / " +
                       std::to_string(s->badTones)
                 : "–";
      },
      "0 / 0 / 0"));
  t.add(row(
      "Speaker: dot length ÷ 1.2/w, median (exact)",
      [&](double w) {
        const SpeakerResult* s = speaker(w);
        if (!s) return std::string("–");
        double exact = periodsOf(21.8 / w) * double{dotward::timer::periodClocks} / dotward::timer::inputClockHz / (1.2 / w);
        return fixed(median(s->dotSeconds) / (1.2 / w), 4) + " (" + fixed(exact, 4) + ")";
      },
      "(n + ⌊n/2⌋ periods) ≈ 1.03: 33 periods to a 1/18.2 s tick"));

  t.add(row(
      "CPU while beaconing, speaker (WAV): % of one core (per minute)",
      [&](double w) {
        const SpeakerResult* s = speaker(w);
        return s ? cpuPercent(s->run) : "–";
      },
      "≤ 0.3 %"));
  t.add(row(
      "CPU while beaconing, port: % of one core (per minute)",
      [&](double w) {
        const PortResult* p = port(w);
        return p ? cpuPercent(p->run) : "–";
      },
      "≈ 100 % (busy waits)"));
  t.add(row(
      "Peak resident memory (VmHWM), speaker / port, MiB",
      [&](double w) {
        const SpeakerResult* s = speaker(w);
        const PortResult* p = port(w);
        return (s ? mib(s->run) : "–") + " / " + (p ? mib(p->run) : "–");
      },
      ""));
  t.add(row(
      "Start-up: exec to the first key log line, s",
      [&](double w) {
        const PortResult* p = port(w);
        return p ? fixed(p->startUpSeconds, 3) : "–";
      },
      "≈ 1 to 1.05 (calibration)"));
  t.print();

  // Runs that did not end by Q are worth a note: their figures still stand.
  for (const PortResult& p : ports)
    if (p.run.count("exit") && (p.run.at("exit") != 0 || p.run.at("terminated") != 0))
      std::printf("\nNote: the %g WPM port run did not end by Q (exit %g).\n", p.wpm,
                  p.run.at("exit"));
  for (const SpeakerResult& s : speakers)
    if (s.run.count("exit") && (s.run.at("exit") != 0 || s.run.at("terminated") != 0))
      std::printf("\nNote: the %g WPM speaker run did not end by Q (exit %g).\n", s.wpm,
                  s.run.at("exit"));
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc >= 2 && std::strcmp(argv[1], "run") == 0) return runCommand(argc, argv);
  if (argc >= 2 && std::strcmp(argv[1], "report") == 0) return reportCommand(argc, argv);
  die("usage: dotward_bench run DIR SECONDS PROGRAM | report [--scratch DIR] "
      "[--port WPM:DIR]... [--speaker WPM:HZ:DIR]...");
}
