/*
 * Turns each reading into the moment sample 0 would have been heard and projects samples from the
 * smallest such origin kept: at 48000 a second, sample 48000 heard at 101 s gives origin 100 s.
 */
#include "platform/linux/sound/heard_clock.h"

#include <algorithm>

namespace dotward::linux_machine {

namespace {

double earliestOrigin(const HeardClock& clock) {
  double origin = clock.readings.back().origin;
  for (const HeardClock::Reading& r : clock.readings) origin = std::min(origin, r.origin);
  return origin;
}

}  // namespace

void addReading(HeardClock& clock, double at, uint64_t sample) {
  const double origin = at - static_cast<double>(sample) / clock.rate;
  if (!clock.readings.empty() && origin - earliestOrigin(clock) > HeardClock::moved)
    clock.readings.clear();
  // Added before old readings are dropped, so the loop always meets an entry that stops it.
  clock.readings.push_back({at, origin});
  while (clock.readings.front().at < at - HeardClock::window) clock.readings.pop_front();
}

double heardTime(const HeardClock& clock, uint64_t sample) {
  if (clock.readings.empty()) return 0;
  return earliestOrigin(clock) + static_cast<double>(sample) / clock.rate;
}

void forgetReadings(HeardClock& clock) { clock.readings.clear(); }

}  // namespace dotward::linux_machine
