/*
 * Times the benchmark, reads a run's files back and reduces lists of periods to statistics and
 * printable cells. Deadlines for sleepUntilNs are on the same clock that monotonicNs reads.
 * Statistics with too few values come out as NaN, which fixed turns into a dash, so an empty list
 * needs no special case before printing.
 */
#include "bench/bench_common.h"

#include <time.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>

namespace bench {

void die(const std::string& what) {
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
  // The deadline is absolute, so a sleep cut short by a signal is entered again without ending any
  // later.
  while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &t, nullptr) == EINTR) {
  }
}

std::string readText(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

// Reading stops at the first pair that does not parse; a key written twice keeps its last value.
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

double quantile(std::vector<double> v, double q) {
  if (v.empty()) return NAN;
  std::sort(v.begin(), v.end());
  // Ten values at q = 0.95 give rank ceil(9.5) = 10, the largest; the clamp lets q = 0 take the
  // smallest.
  size_t rank = static_cast<size_t>(std::ceil(q * static_cast<double>(v.size())));
  return v[std::clamp<size_t>(rank, 1, v.size()) - 1];
}

std::string fixed(double v, int decimals) {
  if (std::isnan(v)) return "–";
  char b[64];
  std::snprintf(b, sizeof b, "%.*f", decimals, v);
  return b;
}

}  // namespace bench
