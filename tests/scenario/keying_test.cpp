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
