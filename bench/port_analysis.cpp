/*
 * Turns a run's key log into measured periods. The log is read into time-stamped writes;
 * analysePort then sorts the time between them into dots, dashes and gaps, while analyseDash looks
 * for one long key-down stretch and the CPU time spent during it. The caller says which bytes mean
 * key down and key up, and run.txt supplies the times to set the log against. A missing log or a
 * malformed line ends the program through die.
 */
#include "bench/port_analysis.h"

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <fstream>

#include "bench/bench_common.h"
#include "platform/timer.h"

namespace bench {

namespace {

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
    // The fraction is taken as a whole number of nanoseconds, so it needs all nine digits:
    // 12.000000500 becomes 12000000500.
    if (std::sscanf(line.c_str(), "%lld.%9lld %x %d", &secs, &nanos, &port, &byte) != 4)
      die("bad key log line in " + path + ": " + line);
    writes.push_back({secs * 1000000000 + nanos, byte});
  }
  return writes;
}

}  // namespace

PortResult analysePort(double wpm, const std::string& dir, int keyDown, int keyUp,
                       bool gapsByLength) {
  PortResult r;
  r.wpm = wpm;
  r.run = readRun(dir);
  r.speedFactor = shownSpeedFactor(dir);
  r.decoded = readText(dir + "/decoded.txt");
  while (!r.decoded.empty() && r.decoded.back() == '\n') r.decoded.pop_back();
  std::vector<PortWrite> w = readKeyLog(dir + "/keys.log");
  if (w.empty()) die("empty key log in " + dir);
  r.startUpSeconds =
      static_cast<double>(w.front().ns - static_cast<int64_t>(r.run["start_ns"])) / 1e9;
  // A dot lasts 0.048 s at 25 WPM, which puts the limit between dot and dash at 0.096 s.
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
    if (gapsByLength) {
      r.seconds[off < 2 * unit   ? elementGapKind
                : off < 5 * unit ? charGapKind
                                 : wordGapKind]
          .push_back(off);
      i = next;
      continue;
    }
    // Here the gap's kind comes from its count of writes, not its length; with three, say, it is
    // counted as unclassified and its length goes into no list.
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

DashResult analyseDash(const std::string& dir, int keyDown) {
  DashResult d;
  d.run = readRun(dir);
  std::vector<PortWrite> w = readKeyLog(dir + "/keys.log");
  // The longest stretch of key-down lines and the line after it.
  size_t best = 0, bestEnd = 0;
  for (size_t i = 0; i < w.size();) {
    if (w[i].byte != keyDown) {
      ++i;
      continue;
    }
    size_t j = i;
    while (j < w.size() && w[j].byte == keyDown) ++j;
    // A stretch still down at the end of the log has no end to measure and is passed over. bestEnd
    // is 0 only until one is found, since a real end is at least 1.
    if (j < w.size() && (bestEnd == 0 || w[j].ns - w[i].ns > w[bestEnd].ns - w[best].ns)) {
      best = i;
      bestEnd = j;
    }
    i = j;
  }
  if (bestEnd == 0) return d;
  const int64_t from = w[best].ns, to = w[bestEnd].ns;
  d.seconds = static_cast<double>(to - from) / 1e9;
  d.downLines = static_cast<long>(bestEnd - best);
  d.ticks = d.seconds / dotward::timer::tickSeconds;
  if (d.run.count("realtime_offset_ns") && d.run.count("midnight_s")) {
    const double sinceMidnight =
        static_cast<double>(to + static_cast<int64_t>(d.run["realtime_offset_ns"])) / 1e9 -
        d.run["midnight_s"];
    // What is left after the last whole tick since midnight.
    d.upAfterEdge = sinceMidnight - std::floor(sinceMidnight / dotward::timer::tickSeconds) *
                                        dotward::timer::tickSeconds;
  }
  // CPU from the samples inside the dash, half a second in from each end.
  std::ifstream in(dir + "/cpu.txt");
  long long t = 0, cpu = 0;
  long long t0 = -1, c0 = 0, t1 = -1, c1 = 0;
  while (in >> t >> cpu) {
    if (t < from + 500'000'000 || t > to - 500'000'000) continue;
    // The first and last samples kept give the share: 0.2 s of CPU over 4 s is 0.05.
    if (t0 < 0) t0 = t, c0 = cpu;
    t1 = t, c1 = cpu;
  }
  if (t0 >= 0 && t1 > t0) d.cpuShare = static_cast<double>(c1 - c0) / static_cast<double>(t1 - t0);
  return d;
}

}  // namespace bench
