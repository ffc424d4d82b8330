#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "keying/timing.h"
#include "morse/morse_table.h"
#include "support/scenario.h"
#include "support/sim_keyer.h"
#include "transmit/cycle.h"

namespace dotward::test {
namespace {

constexpr int audible = 1491, silent = 36;  // divisors of 800 Hz and 32767 Hz

TEST(Keying, SpeakerSendsTheIdentifierAsOneGaplessTimeline) {
  Scenario s(defaultConfig(" TEST"));
  s.run(12);
  // The text ends with its last character's gap: the next cycle's space follows at once.
  // At 13 WPM a dot is 21.8 / 13 ticks: 37 x 22nds of a tick, 55 periods; three dots 166,
  // two 111, four 222.
  const std::vector<std::pair<int, int>> space = {{silent, 222}, {silent, 111}};
  const std::vector<std::pair<int, int>> t = {{audible, 166}, {silent, 55}, {silent, 111}};
  const std::vector<std::pair<int, int>> e = {{audible, 55}, {silent, 55}, {silent, 111}};
  const std::vector<std::pair<int, int>> s3 = {{audible, 55}, {silent, 55},  {audible, 55},
                                               {silent, 55},  {audible, 55}, {silent, 55},
                                               {silent, 111}};
  std::vector<std::pair<int, int>> cycle;
  for (const auto* part : {&space, &t, &e, &s3, &t})
    cycle.insert(cycle.end(), part->begin(), part->end());

  const auto& timeline = s.sim->tone.timeline;
  ASSERT_GT(timeline.size(), 2 * cycle.size());
  for (std::size_t i = 0; i < 2 * cycle.size(); ++i) {
    EXPECT_EQ(timeline[i].divisor, cycle[i % cycle.size()].first) << "tone " << i;
    EXPECT_EQ(timeline[i].periods, cycle[i % cycle.size()].second) << "tone " << i;
  }
  for (std::size_t i = 1; i < timeline.size(); ++i)
    EXPECT_EQ(timeline[i].start, timeline[i - 1].end) << "gap before tone " << i;
  EXPECT_TRUE(s.sim->port.writes.empty());
  EXPECT_TRUE(s.sim->tone.stops.empty());
}

// The keyer calibrated on the simulated machine and sending one text on the port.
struct PortRun : SimKeyer {
  explicit PortRun(const std::string& text) {
    calibrateLoops(keyer);
    keyer.state.speedFactor = speedFactor(keyer.state.calibrationBlocks);
    loadMorseTable(keyer.state);
    keyer.settings.speakerOutput = 0;
    recomputeFastTiming(keyer);
    keyer.state.message = keyer.state.currentText = text;
    sendText(keyer);
  }
  // Seconds of one busy wait over `count`.
  double wait(float count) const {
    return keyer.state.speedFactor * std::floor(count) * sim.spinLoop.secondsPerIteration;
  }
};

TEST(Keying, PortSendsATextWithItsGapsAndSpeedMarkers) {
  PortRun r("E <E>E");
  const TimingSet fast = r.keyer.state.fastTiming;
  const TimingSet slow = computeTimingSet(r.keyer.state, r.keyer.settings.slowWpm);
  const double dot = r.wait(fast.dotLoops), gap = r.wait(fast.charGapLoops),
               word = r.wait(fast.wordGapLoops);
  const double slowDot = r.wait(slow.dotLoops), slowGap = r.wait(slow.charGapLoops);
  // Calibration makes a dot 1.2 / w seconds, whatever the machine.
  EXPECT_NEAR(dot, 1.2 / 13, 0.01 * 1.2 / 13);
  EXPECT_NEAR(slowDot, 1.2 / 5, 0.01 * 1.2 / 5);

  struct Write {
    double at;
    uint8_t byte;
  };
  std::vector<Write> expected;
  double t = 0;
  auto key = [&](uint8_t byte, double then) {
    expected.push_back({t, byte});
    t += then;
  };
  key(1, dot), key(2, dot), key(2, gap);              // E
  key(2, word), key(2, gap);                          // the space
  key(1, slowDot), key(2, slowDot), key(2, slowGap);  // E after "<"
  key(1, dot), key(2, dot), key(2, gap);              // E after ">"; no word space follows

  const auto& writes = r.sim.port.writes;
  ASSERT_EQ(writes.size(), expected.size());
  const double start = writes[0].time;
  for (std::size_t i = 0; i < writes.size(); ++i) {
    EXPECT_EQ(writes[i].port, 764) << "write " << i;
    EXPECT_EQ(writes[i].byte, expected[i].byte) << "write " << i;
    EXPECT_NEAR(writes[i].time - start, expected[i].at, 1e-9) << "write " << i;
  }
  EXPECT_NEAR(r.sim.world.now - start, t, 1e-9);
  EXPECT_TRUE(r.sim.tone.timeline.empty());
}

}  // namespace
}  // namespace dotward::test
