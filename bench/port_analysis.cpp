#include "bench/port_analysis.h"

#include <cstdint>
#include <cstdio>
#include <fstream>

#include "bench/bench_common.h"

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
    if (std::sscanf(line.c_str(), "%lld.%9lld %x %d", &secs, &nanos, &port, &byte) != 4)
      die("bad key log line in " + path + ": " + line);
    writes.push_back({secs * 1000000000 + nanos, byte});
  }
  return writes;
}

}  // namespace

PortResult analysePort(double wpm, const std::string& dir, int keyDown, int keyUp) {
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

}  // namespace bench
