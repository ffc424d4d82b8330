#include "platform/sim/sim_machine.h"

#include <cmath>

#include "core/error.h"

namespace dotward::sim {

void World::advanceTo(double t) {
  if (t > now) now = t;
  if (now > bound) throw ScenarioEnd{"virtual time passed the bound"};
}

float SimClock::timeOfDay() {
  if (world.now == lastReading) world.advanceBy(pollCost);
  lastReading = world.now;
  double tod = std::fmod(world.startOfDay + world.now, 86400.0);
  // The PC clock counts ticks of 65536/1193180 s; the time of day is read in hundredths.
  double ticks = std::floor(tod * 1193180.0 / 65536.0);
  double seconds = ticks * 65536.0 / 1193180.0;
  return static_cast<float>(std::floor(seconds * 100.0) / 100.0);
}

void SimSpinLoop::spin(float count) {
  if (!(count >= 1)) return;
  // As on the real machine, where the single-precision counter stops growing at 2^24.
  double n = std::floor(static_cast<double>(count < 16777215.0f ? count : 16777215.0f));
  iterations += static_cast<long long>(n);
  world.advanceBy(n * secondsPerIteration);
}

void SimPort::write(uint16_t p, uint8_t byte) {
  if (failToOpen) raiseError("Device unavailable");
  writes.push_back({world.now, p, byte});
}

void SimTone::play(uint16_t divisor, uint16_t periods) {
  double start = world.now;
  if (!timeline.empty() && timeline.back().end > start) {
    start = timeline.back().end;
    world.advanceTo(start);
  }
  timeline.push_back({start, divisor, periods, start + periods * tonePeriodSeconds});
}

void SimTone::stopAll() {
  stops.push_back(world.now);
  if (!timeline.empty() && timeline.back().end > world.now) timeline.back().end = world.now;
}

void SimTone::waitIdle() { world.advanceTo(busyUntil()); }

void SimTerminal::type(const std::string& text, double at) {
  for (char c : text) typeKey(std::string(1, c), at);
}

void SimTerminal::typeKey(const std::string& key, double at) {
  keys.push_back({at < 0 ? world.now : at, key});
}

void SimTerminal::present(const Screen& screen) {
  ++presents;
  for (int r = 1; r <= Screen::rows; ++r) rows[r - 1] = screen.rowText(r);
  cursorRow = screen.row;
  cursorColumn = screen.column;
  stream += screen.stream;
}

void SimTerminal::bell() { bells.push_back(world.now); }

std::string SimTerminal::pollKey() {
  if (keys.empty() || keys.front().availableAt > world.now) return "";
  std::string k = keys.front().key;
  keys.pop_front();
  return k;
}

std::optional<std::string> SimTerminal::waitKey() {
  if (keys.empty()) {
    if (endOfInputAtEnd) return std::nullopt;
    throw ScenarioEnd{"script exhausted at a prompt"};
  }
  world.advanceTo(keys.front().availableAt);
  std::string k = keys.front().key;
  keys.pop_front();
  return k;
}

void SimTerminal::discardTypeAhead() {
  while (!keys.empty() && keys.front().availableAt <= world.now) keys.pop_front();
}

std::vector<std::string> SimTerminal::trimmedRows() const {
  std::vector<std::string> out;
  for (const auto& r : rows) {
    auto end = r.find_last_not_of(' ');
    out.push_back(end == std::string::npos ? "" : r.substr(0, end + 1));
  }
  return out;
}

}  // namespace dotward::sim
