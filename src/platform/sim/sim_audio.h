// The simulated machine's receiver: what the air carries of its own keying (the port's key
// changes and the speaker's tones as heard), rendered on virtual time as a receiver would
// hear it, with noise, a delay, a pitch of its own, fading, a stray carrier or another
// station's text. Also the key changes as the listener gets them, and verdict files in memory.
#pragma once

#include <cstdint>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "platform/audio_input.h"
#include "platform/sim/sim_machine.h"

namespace dotward::sim {

// The key changes the keying made, in order; each change once.
struct SimKeying : KeyFeed {
  std::vector<KeyChange> changes;
  std::size_t taken = 0;
  void add(double at, bool down);
  // Key-down from start to end (a tone as heard).
  void addInterval(double start, double end);
  void take(std::vector<KeyChange>& out) override;
  // Feeds `port`'s writes and `tone`'s audible tones into this.
  void listenTo(SimPort& port, SimTone& tone);
};

// The path from the transmitter to the receiver's audio.
struct SimAir {
  double rate = 8000;
  double pitchHz = 700;
  double delayS = 0.25;
  double snrDb = 10;     // key-down carrier power over the noise power in 500 Hz
  double fadeDepth = 0;  // 0: none; 0.9: down to a tenth at the bottom of each fade
  double fadePeriodS = 30;
  double edgeS = 0.005;  // the transmitter's rise and fall
  bool onTheAir = true;  // false: the transmitter sends nothing
  // A tone at the pitch whatever the key (a relay welded shut), on virtual time.
  std::vector<std::pair<double, double>> carriers;
  // Another station's key changes, on the air in place of this keying's.
  std::vector<KeyChange> otherKeying;
  uint32_t seed = 1;
};

struct SimAudio : AudioInput {
  World& world;
  const SimKeying& keying;
  SimAir air;
  double nextS = 0;        // virtual time of the next sample
  double blockS = 0.1;     // a read gives this much once virtual time has passed it
  bool unplugged = false;  // reads say lost, once, then quiet
  bool saidLost = false;
  std::mt19937 random;
  SimAudio(World& w, const SimKeying& k, SimAir a)
      : world(w), keying(k), air(std::move(a)), random(air.seed) {}
  double rate() override { return air.rate; }
  AudioRead read(AudioBlock& block, std::string& problem) override;
  // The level of the air's keyed tone at virtual time `t` (0 to 1), before fading.
  double keyedLevel(double t) const;
};

struct SimVerdictFiles : VerdictFiles {
  std::string table;    // the header and every row
  std::string metrics;  // the last metrics text
  int metricsWrites = 0;
  bool full = false;  // every write fails as on a full disk
  Fault appendRow(std::string_view header, std::string_view row) override;
  Fault replaceMetrics(std::string_view text) override;
};

}  // namespace dotward::sim
