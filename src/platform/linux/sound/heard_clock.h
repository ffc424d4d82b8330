// When a sound card's samples are heard, on the pacing clock, from readings of its delay
// taken after each write. A reading is only ever late: a driver whose position moves in
// steps (snd-aloop's each kernel tick) reports the last step's position, and the reading
// is taken a little after the pointer. So the earliest of the last few seconds' readings is
// kept; one later than it by more than a step of any driver means the device's timeline
// moved (a stall, a restart) and starts the readings again from it.
#pragma once

#include <cstdint>
#include <deque>

namespace dotward::linux_machine {

struct HeardClock {
  static constexpr double window = 5;     // s of readings kept
  static constexpr double moved = 0.012;  // s: a step of a 100 Hz tick, and a little more
  double rate;
  struct Reading {
    double at;      // when it was taken
    double origin;  // when sample 0 is heard, by it
  };
  std::deque<Reading> readings;
  explicit HeardClock(double samplesPerSecond) : rate(samplesPerSecond) {}
};

// Takes the reading that `sample` is being heard at `at`.
void addReading(HeardClock& clock, double at, uint64_t sample);
// When `sample` is heard, by the earliest reading kept; 0 before any reading.
double heardTime(const HeardClock& clock, uint64_t sample);
// Forgets every reading (the stream was restarted).
void forgetReadings(HeardClock& clock);

}  // namespace dotward::linux_machine
