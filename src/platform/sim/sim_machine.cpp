/*
 * Runs the simulated machine on one virtual clock: the parts share a World by reference, stamp
 * their logs with its `now`, and wait by moving it on through advanceTo. Keying, tones, scripted
 * keys and wall-clock sleeps so fall on a single time line that a test can read back. A wait may
 * also leave by ScenarioEnd, from advanceTo past the bound or from waitKey when the script runs
 * out.
 */
#include "platform/sim/sim_machine.h"

#include <cmath>

#include "platform/timer.h"

namespace dotward::sim {

// Time never runs back: an earlier `t` leaves `now` as it is. A jump over several multiples calls
// `watch` once: with watchEvery 10, going from 5 to 25 calls it once and sets nextWatch to 30.
void World::advanceTo(double t) {
  if (t > now) now = t;
  if (now > bound) throw ScenarioEnd{"virtual time passed the bound"};
  if (watchEvery > 0 && watch && now >= nextWatch) {
    // Set before the call, so that a `watch` which moves time itself is not called again for the
    // same multiple.
    nextWatch = (std::floor(now / watchEvery) + 1) * watchEvery;
    if (now >= watchEvery) watch();
  }
}

float SimClock::timeOfDay() {
  if (world.now == lastReading) world.advanceBy(pollCost);
  lastReading = world.now;
  return timer::timeOfDayReading(std::fmod(world.startOfDay + world.now, 86400.0));
}

void SimSpinLoop::spin(float count) {
  const long long n = timer::spinIterations(count);
  iterations += n;
  world.advanceBy(static_cast<double>(n) * secondsPerIteration);
}

Fault SimPort::write(uint16_t p, uint8_t byte, uint8_t releaseByte) {
  if (failToOpen) return Fault{FaultKind::deviceUnavailable, "port: sim", 0, ""};
  writes.push_back({world.now, p, byte});
  trimLog(writes, keep, dropped);
  releaseBytes[p] = releaseByte;
  if (onKey) onKey(world.now, byte != releaseByte);
  return {};
}

Fault SimTone::play(uint16_t divisor, uint16_t periods) {
  double start = world.now;
  // A tone still sounding makes play wait for its end, so entries do not overlap and only the last
  // can reach past `now`; stopAll relies on that.
  if (!timeline.empty() && timeline.back().end > start) {
    start = timeline.back().end;
    world.advanceTo(start);
  }
  timeline.push_back({start, divisor, periods, start + periods * timer::periodSeconds});
  // Divisor 60 sounds 19886 Hz and is told; 59 sounds 20223 Hz and is not.
  if (onTone && divisor != 0 && timer::hertzOf(divisor) <= 20000)
    onTone(start + heardLater, timeline.back().end + heardLater);
  trimLog(timeline, std::max<std::size_t>(keep, 1), dropped);
  return {};
}

void SimTone::stopAll() {
  stops.push_back(world.now);
  trimLog(stops, keep, droppedStops);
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
  trimLog(stream, keep, dropped);
}

void SimTerminal::bell() {
  bells.push_back(world.now);
  trimLog(bells, keep, droppedBells);
}

std::string SimTerminal::pollKey() {
  // Keys leave in the order queued, so a later one at the front holds back those behind it.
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

void SimSlotClock::applyEvents() {
  while (!events.empty() && events.front().at <= world.now) {
    utcAtStart += std::llround(events.front().step * 1e9);
    if (events.front().sync) kernel = *events.front().sync;
    events.pop_front();
  }
}

int64_t SimSlotClock::utcNanoseconds() {
  applyEvents();
  return utcAtStart + std::llround(world.now * 1e9);
}

ClockSync SimSlotClock::sync() {
  applyEvents();
  syncAsked.push_back(world.now);
  return kernel;
}

// Wakes at the earliest of the instant asked for, the device's loss, the next clock event and the
// first key's time, without saying which, so the caller must read the clock again. A sleep cut
// short at lostFrom still succeeds; the next one gives `lost`.
Fault SimSlotClock::sleepUntil(int64_t utc) {
  ++sleeps;
  applyEvents();
  if (lostFrom >= 0 && world.now >= lostFrom) return lost;
  double until = virtualTimeOf(utc);
  if (lostFrom >= 0) until = std::min(until, lostFrom);
  if (!events.empty()) until = std::min(until, events.front().at);
  if (!terminal.keys.empty()) until = std::min(until, terminal.keys.front().availableAt);
  world.advanceTo(until);
  // The reading rounds to a nanosecond: never let it fall short of the instant slept to.
  if (utcAtStart + std::llround(world.now * 1e9) < utc && until == virtualTimeOf(utc))
    world.advanceBy(1e-9);
  applyEvents();
  return {};
}

}  // namespace dotward::sim
