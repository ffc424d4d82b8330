#include "keying/timing.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "core/error.h"
#include "platform/sim/sim_machine.h"
#include "support/sim_keyer.h"

namespace dotward {
namespace {

using test::errorOf;

using Bench = test::SimKeyer;

void expectSet(const TimingSet& t, const TimingSet& expected) {
  EXPECT_EQ(t.dotTicks, expected.dotTicks);
  EXPECT_EQ(t.dotLoops, expected.dotLoops);
  EXPECT_EQ(t.charGapLoops, expected.charGapLoops);
  EXPECT_EQ(t.wordGapLoops, expected.wordGapLoops);
}

constexpr double clockTick = 65536.0 / 1193180.0;

TEST(SpeedFactor, GrowsByOneEvery25Blocks) {
  const float cases[][2] = {{1, 1}, {24, 1}, {25, 2}, {49, 2}, {50, 3}, {100000, 4001}};
  for (const auto& c : cases) EXPECT_EQ(speedFactor(c[0]), c[1]) << c[0] << " blocks";
}

TEST(CalibrateLoops, CountsTheBlocksRunUntilTheClockPassesOneSecond) {
  // The day begins on a clock tick; the 19th tick after it is the first reading more
  // than a second on. Blocks of 1/(n - 1/2) of that time make the nth block the last.
  const double threshold = 19 * clockTick;
  struct Case {
    int blocks;
    float lastReading;
  };
  // A single block runs to twice the threshold and reads 2.08; the others read 1.04.
  const Case cases[] = {{1, 2.08f},  {24, 1.04f}, {25, 1.04f},
                        {49, 1.04f}, {50, 1.04f}, {1000, 1.04f}};
  for (const auto& [blocks, lastReading] : cases) {
    Bench b;
    SCOPED_TRACE(testing::Message() << blocks << " blocks");
    b.sim.world.startOfDay = 0;
    b.sim.spinLoop.secondsPerIteration = threshold / (blocks - 0.5) / 1000;
    calibrateLoops(b.keyer);
    EXPECT_EQ(b.keyer.state.calibrationBlocks, blocks);
    EXPECT_EQ(b.sim.spinLoop.iterations, 1000LL * blocks);
    EXPECT_EQ(b.keyer.state.secondsPerLoopBlock, lastReading / blocks);
    EXPECT_EQ(b.keyer.state.secondsPerLookup, 0);  // lookups cost no virtual time here
    EXPECT_EQ(b.sim.terminal.stream, "calibrating loop timing\n");
  }
}

TEST(CalibrateLoops, EndsAfterAboutASecondAcrossMidnight) {
  Bench b;
  b.sim.world.startOfDay = 86400 - 0.5;
  b.sim.spinLoop.secondsPerIteration = 1e-6;  // a block takes a millisecond
  calibrateLoops(b.keyer);
  // The first reading's tick began up to one tick before the start.
  EXPECT_GT(b.sim.world.now, 1.0 - clockTick);
  EXPECT_LT(b.sim.world.now, 1.0 + 2 * clockTick);
  EXPECT_GT(b.keyer.state.calibrationBlocks, 1000 * (1 - clockTick));
  EXPECT_LT(b.keyer.state.calibrationBlocks, 1000 * (1 + 2 * clockTick));
  EXPECT_NEAR(b.keyer.state.secondsPerLoopBlock, 1e-3, 1e-4);
}

TEST(ComputeTimingSet, DerivesTicksAndLoopCountsFromTheCalibration) {
  struct Case {
    float speedFactor, secondsPerLoopBlock, secondsPerLookup, w;
    TimingSet expected;
  };
  // Binary fractions keep the quotients free of rounding doubt:
  // 1200 / ((2 x 13) / 1024) = 47261.5; 1000 x (1/65536) / (1/1024) = 15.625.
  const float block = 1.0f / 1024, lookup = 1.0f / 65536;
  const Case cases[] = {
      {2, block, lookup, 13, {21.8f / 13, 47261, 94507, 189029}},
      {2, block, 0, 13, {21.8f / 13, 47261, 94522, 189044}},
      // The lookup term exceeds two dots: no character gap, a word gap under two dots.
      {2, block, 1, 13, {21.8f / 13, 47261, -929478, -834956}},
      // A very fast speed: no iteration in a dot.
      {2, block, lookup, 1e6f, {21.8f / 1e6f, 0, -15, -15}},
      // A negative speed gives negative ticks and counts.
      {2, block, lookup, -13, {21.8f / -13, -47262, -94539, -189063}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.w << " WPM");
    RunState state;
    state.speedFactor = c.speedFactor;
    state.secondsPerLoopBlock = c.secondsPerLoopBlock;
    state.secondsPerLookup = c.secondsPerLookup;
    expectSet(computeTimingSet(state, c.w), c.expected);
  }
}

TEST(ComputeTimingSet, RaisesForAZeroSpeedOrAnOverflowingCount) {
  RunState state;
  state.speedFactor = 2;
  state.secondsPerLoopBlock = 1.0f / 1024;
  EXPECT_EQ(errorOf([&] { computeTimingSet(state, 0); }), "Division by zero");
  EXPECT_EQ(errorOf([&] { computeTimingSet(state, -0.0f); }), "Division by zero");
  EXPECT_EQ(errorOf([&] { computeTimingSet(state, 1e-39f); }), "Overflow");
}

TEST(TimingSets, SpeedMarkersSwitchTheSetInForce) {
  Bench b;
  RunState& st = b.keyer.state;
  st.speedFactor = 2;
  st.secondsPerLoopBlock = 1.0f / 1024;
  b.keyer.settings.fastWpm = 13;
  b.keyer.settings.slowWpm = 5;
  recomputeFastTiming(b.keyer);
  const TimingSet fast = computeTimingSet(st, 13);
  expectSet(st.fastTiming, fast);
  expectSet(st.currentTiming, fast);

  useSlowTiming(b.keyer);
  expectSet(st.currentTiming, computeTimingSet(st, 5));
  b.keyer.settings.slowWpm = 7;
  useSlowTiming(b.keyer);  // a second "<" computes the slow set afresh
  expectSet(st.currentTiming, computeTimingSet(st, 7));
  expectSet(st.fastTiming, fast);

  b.keyer.settings.fastWpm = 20;
  useFastTiming(b.keyer);  // ">" recomputes nothing
  expectSet(st.currentTiming, fast);
  useSlowTiming(b.keyer);
  recomputeFastTiming(b.keyer);  // puts the new fast set in force over the slow one
  expectSet(st.currentTiming, computeTimingSet(st, 20));

  b.keyer.settings.slowWpm = 0;
  EXPECT_EQ(errorOf([&] { useSlowTiming(b.keyer); }), "Division by zero");
  b.keyer.settings.fastWpm = 0;
  EXPECT_EQ(errorOf([&] { recomputeFastTiming(b.keyer); }), "Division by zero");
  // The operator's log names the speed, as a device's error names the device.
  for (const auto& [set, cause] :
       {std::pair<void (*)(Keyer&), const char*>{
            recomputeFastTiming, "code speed FAST 0 WPM, as DOTWARD.CFG or the C command set it"},
        {useSlowTiming, "code speed SLOW 0 WPM, as DOTWARD.CFG or the C command set it"}}) {
    try {
      set(b.keyer);
      ADD_FAILURE() << cause;
    } catch (const RuntimeError& error) {
      EXPECT_EQ(error.cause, cause);
    }
  }
  expectSet(st.fastTiming, computeTimingSet(st, 20));  // nothing half-computed left behind
}

TEST(BusyWait, RunsSpeedFactorPassesOfTheWholeCount) {
  struct Case {
    float speedFactor, count;
    long long iterations;
  };
  const Case cases[] = {{3, 10, 30}, {3, 2.5f, 6}, {2.5f, 10, 20}, {1, 0.5f, 0},
                        {0, 10, 0},  {-1, 10, 0},  {4, -7, 0}};
  for (const auto& c : cases) {
    Bench b;
    b.keyer.state.speedFactor = c.speedFactor;
    busyWait(b.keyer, c.count);
    EXPECT_EQ(b.sim.spinLoop.iterations, c.iterations) << c.speedFactor << " x " << c.count;
  }
}

// A dot below one loop (a negative count, or a speed too fast for one) is told for each
// speed; a sound speed, or one whose timing is an error, is not.
TEST(WaitlessSpeeds, NamesEachSpeedWhoseDotHasNoLoop) {
  RunState state;
  state.secondsPerLoopBlock = 1e-4f;
  state.calibrationBlocks = 10000;
  state.speedFactor = speedFactor(state.calibrationBlocks);
  const auto speeds = [&](float fast, float slow) {
    Settings settings;
    settings.fastWpm = fast;
    settings.slowWpm = slow;
    return waitlessSpeeds(state, settings);
  };
  EXPECT_EQ(speeds(-5, 5), std::vector<std::string>{"code speed FAST -5 WPM gives a dot of -5986 "
                                                    "loops: keyed without waits"});
  EXPECT_EQ(speeds(1e30f, 99999),
            (std::vector<std::string>{
                "code speed FAST 1E+30 WPM gives a dot of 0 loops: keyed without waits",
                "code speed SLOW 99999 WPM gives a dot of 0 loops: keyed without waits"}));
  EXPECT_TRUE(speeds(13, 5).empty());
  EXPECT_TRUE(speeds(0, 29000).empty()) << "0 is a division by zero, 29000 still one loop";
}

}  // namespace
}  // namespace dotward
