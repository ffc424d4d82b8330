// The system's own keying on the paced machine: the parts of the real machine that time
// the port (the paced loop, clock and port) under the keyer's long dash, on fake time.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "core/keyer.h"
#include "keying/element_keying.h"
#include "platform/linux/time/paced_loop.h"
#include "platform/sim/sim_machine.h"
#include "support/fake_pacing.h"
#include "support/paced_parts.h"

namespace dotward::linux_machine {
namespace {

using test::FakePacing;
using test::StampingPort;
using test::TickClock;

// The port long dash on the paced machine: the system's own loop (key down, read the
// clock, until the time is up) sleeps from tick to tick instead of spinning, writes the
// key-down byte once a tick, and puts the key up as soon as the clock steps past the dash.
TEST(PacedMachine, ThePortLongDashSleepsFromTickToTick) {
  struct Case {
    float seconds;
    int ticks;  // the steps the key stays down for
  };
  // 0 s holds the key until the clock next steps; 1 s is 19 steps of the hundredths clock.
  for (Case c : {Case{1, 19}, Case{0, 1}, Case{20, 365}}) {
    FakePacing pacing;
    pacing.t = 1000 * timer::tickSeconds + 0.02;  // a start in the middle of a tick
    pacing.readCost = 2e-7;
    PacedLoop loop(pacing);
    TickClock realClock(pacing);
    StampingPort realPort(pacing);
    auto clock = pacedClock(realClock, loop);
    auto port = pacedPort(realPort, loop);
    sim::SimMachine sim;
    Machine machine{*clock, loop, *port, sim.tone, sim.terminal, sim.files, sim.log};
    Keyer keyer(machine);
    keyer.settings.speakerOutput = 0;
    keyer.settings.portAddress = 0x2FC;
    keyer.settings.keyDownValue = 1;
    keyer.settings.keyUpValue = 2;
    keyer.settings.longDashSeconds = c.seconds;
    keyer.state.currentTiming.charGapLoops = 0;
    keyer.state.speedFactor = 1;
    clock->timeOfDay();  // start-up's first reading, which starts on a tick
    const long readsBefore = pacing.reads;
    keyLongDash(keyer);

    const std::vector<double>& w = realPort.stamps;
    ASSERT_GE(w.size(), 3u) << c.seconds;
    // The opening key-up; the key-down write and the first rewrite, both on the step the
    // dash starts on; one rewrite each step after it; the key-up.
    EXPECT_EQ(static_cast<int>(w.size()), c.ticks + 3) << c.seconds;
    const double up = w[w.size() - 1];
    const double sinceEdge = std::fmod(up, timer::tickSeconds);
    EXPECT_GT(sinceEdge, 0) << c.seconds;
    EXPECT_LT(sinceEdge, 1e-4) << c.seconds;
    EXPECT_NEAR(up - w[1], c.ticks * timer::tickSeconds, timer::tickSeconds) << c.seconds;
    EXPECT_LT(w[2] - w[1], 1e-4) << c.seconds;
    for (size_t i = 3; i < w.size(); ++i)
      EXPECT_NEAR(w[i] - w[i - 1], timer::tickSeconds, 1e-4) << c.seconds << " write " << i;
    // Sleeping, not polling: a few clock readings a step.
    EXPECT_LT(pacing.reads - readsBefore, 10 * (c.ticks + 3)) << c.seconds;
    EXPECT_GE(pacing.sleeps.size(), static_cast<size_t>(c.ticks) - 1) << c.seconds;
  }
}

// The system's own dots and dashes on the paced machine through a port whose every write
// takes 2 ms (a CM108's control transfer): each element is as long as its loops, measured
// from one write's start to the next, as with a port that costs nothing.
TEST(PacedMachine, ElementsKeepTheirLengthThroughASlowPort) {
  for (double cost : {0.0, 0.002}) {
    FakePacing pacing;
    pacing.readCost = 2e-7;
    PacedLoop loop(pacing);
    StampingPort realPort(pacing, cost);
    auto port = pacedPort(realPort, loop);
    sim::SimMachine sim;
    Machine machine{sim.clock, loop, *port, sim.tone, sim.terminal, sim.files, sim.log};
    Keyer keyer(machine);
    keyer.settings.speakerOutput = 0;
    keyer.settings.portAddress = 0x2FC;
    keyer.settings.keyDownValue = 1;
    keyer.settings.keyUpValue = 0;
    keyer.state.speedFactor = 1;
    keyer.state.currentTiming.dotLoops = 600000;  // 60 ms: a 20 WPM dot
    for (char symbol : std::string(".-.")) keySymbol(keyer, symbol);
    const std::vector<double>& w = realPort.stamps;
    ASSERT_EQ(w.size(), 6u) << cost;
    const double want[] = {0.06, 0.06, 0.18, 0.06, 0.06};
    for (size_t i = 0; i + 1 < w.size(); ++i)
      EXPECT_NEAR(w[i + 1] - w[i], want[i], 1e-6) << "write cost " << cost << ", period " << i;
  }
}

}  // namespace
}  // namespace dotward::linux_machine
