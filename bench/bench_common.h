// What every part of the benchmark shares: exiting on a fault, the monotonic clock,
// statistics over periods, and reading the files a run leaves behind.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace bench {

[[noreturn]] void die(const std::string& what);
int64_t monotonicNs();
void sleepUntilNs(int64_t deadline);
std::string readText(const std::string& path);
// DIR/run.txt as written by `run`: key value lines.
std::map<std::string, double> readRun(const std::string& dir);
// The computer speed factor shown on the main screen of DIR/out.txt, or -1.
long shownSpeedFactor(const std::string& dir);

double median(std::vector<double> v);
double standardDeviation(const std::vector<double>& v);
// The q-quantile by the nearest-rank rule.
double quantile(std::vector<double> v, double q);
// v with `decimals` decimals, "–" for NaN.
std::string fixed(double v, int decimals);

}  // namespace bench
