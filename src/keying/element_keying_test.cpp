#include "keying/element_keying.h"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include "core/error.h"
#include "platform/sim/sim_machine.h"
#include "platform/timer.h"
#include "support/sim_keyer.h"

namespace dotward {
namespace {

using test::errorOf;

constexpr uint8_t down = 1, up = 2;
constexpr int audible = 1491, silent = 36;          // divisors of 800 Hz and 32767 Hz
constexpr double secondsPerIteration = 1.0 / 1024;  // binary, so times add up exactly
constexpr double clockTick = 65536.0 / 1193180.0;

// A keyer at a speed of round numbers: a dot is 2 ticks (66 periods) on the speaker and
// 2 passes of 8 iterations on the port.
struct Bench : test::SimKeyer {
  explicit Bench(float speakerOutput) {
    sim.spinLoop.secondsPerIteration = secondsPerIteration;
    keyer.settings.speakerOutput = speakerOutput;
    keyer.state.toneFrequency = 800;
    keyer.state.speedFactor = 2;
    keyer.state.currentTiming = {2, 8, 12, 28};
  }
  void keyCharacter(const std::string& pattern) {
    for (char symbol : pattern) keySymbol(keyer, symbol);
    keyCharacterGap(keyer);
  }
};

// A port write at a time counted in spin iterations.
struct Write {
  long long iterations;
  uint8_t byte;
  bool operator==(const Write&) const = default;
};
std::vector<Write> writesOf(const Bench& b) {
  std::vector<Write> out;
  for (const auto& w : b.sim.port.writes) {
    EXPECT_EQ(w.port, 764);
    out.push_back({std::llround(w.time / secondsPerIteration), w.byte});
  }
  return out;
}

// A tone with its start counted in timer periods from the first.
struct Tone {
  int divisor, periods;
  long long start;
  bool operator==(const Tone&) const = default;
};
std::vector<Tone> tonesOf(const Bench& b) {
  std::vector<Tone> out;
  for (const auto& t : b.sim.tone.timeline)
    out.push_back({t.divisor, t.periods, std::llround(t.start / timer::periodSeconds)});
  return out;
}

void PrintTo(const Write& w, std::ostream* os) {
  *os << "{" << w.iterations << ", " << +w.byte << "}";
}
void PrintTo(const Tone& t, std::ostream* os) {
  *os << "{" << t.divisor << ", " << t.periods << ", " << t.start << "}";
}

TEST(ElementKeying, PortKeysDownForTheFirstWaitAndUpForTheRest) {
  struct Case {
    std::string pattern;  // keyed symbol by symbol, then the character gap
    std::vector<Write> writes;
    long long end;
    TimingSet timing = {2, 8, 12, 28};
  };
  // clang-format off
  const Case cases[] = {
      {".", {{0, down}, {16, up}, {32, up}}, 56},
      {"-", {{0, down}, {48, up}, {64, up}}, 88},
      {". ...",  // "&": the gap inside the pattern leaves the key up for three dots
       {{0, down}, {16, up}, {32, up}, {64, down}, {80, up}, {96, down}, {112, up},
        {128, down}, {144, up}, {160, up}},
       184},
      {"-.-. --.-",  // "!"
       {{0, down}, {48, up}, {64, down}, {80, up}, {96, down}, {144, up}, {160, down},
        {176, up}, {192, up}, {224, down}, {272, up}, {288, down}, {336, up}, {352, down},
        {368, up}, {384, down}, {432, up}, {448, up}},
       472},
      {"x", {{0, up}, {56, up}}, 80},  // the word space character
      {"a?", {{0, up}}, 24},           // other characters key nothing
      // Below one iteration a dot is a bare key-down and key-up.
      {".", {{0, down}, {0, up}, {0, up}}, 24, {2, 0.5f, 12, 28}},
      // A negative character gap waits not at all; the key still goes up.
      {".", {{0, down}, {16, up}, {32, up}}, 32, {2, 8, -3, 13}},
  };
  // clang-format on
  for (const auto& c : cases) {
    SCOPED_TRACE(c.pattern);
    for (float output : {0.0f, -0.0f}) {
      Bench b(output);
      b.keyer.state.currentTiming = c.timing;
      b.keyCharacter(c.pattern);
      EXPECT_EQ(writesOf(b), c.writes);
      EXPECT_EQ(std::llround(b.sim.world.now / secondsPerIteration), c.end);
      EXPECT_TRUE(b.sim.tone.timeline.empty());
    }
  }
}

TEST(ElementKeying, SpeakerSoundsAGaplessTimeline) {
  struct Case {
    std::string pattern;
    std::vector<Tone> tones;
  };
  // A dot is 66 periods, two dots 132, three 198, four 264.
  // clang-format off
  const Case cases[] = {
      {".", {{audible, 66, 0}, {silent, 66, 66}, {silent, 132, 132}}},
      {"-", {{audible, 198, 0}, {silent, 66, 198}, {silent, 132, 264}}},
      {". ...",
       {{audible, 66, 0}, {silent, 66, 66}, {silent, 132, 132}, {audible, 66, 264},
        {silent, 66, 330}, {audible, 66, 396}, {silent, 66, 462}, {audible, 66, 528},
        {silent, 66, 594}, {silent, 132, 660}}},
      {"x", {{silent, 264, 0}, {silent, 132, 264}}},
  };
  // clang-format on
  for (const auto& c : cases) {
    SCOPED_TRACE(c.pattern);
    for (float output : {1.0f, 2.0f, -1.0f}) {
      Bench b(output);
      b.keyCharacter(c.pattern);
      EXPECT_EQ(tonesOf(b), c.tones);
      // The last sound was handed over as it began and plays on.
      EXPECT_EQ(b.sim.world.now, b.sim.tone.timeline.back().start);
      EXPECT_TRUE(b.sim.port.writes.empty());
    }
  }
}

TEST(ElementKeying, TheOutputIsChosenAtEverySymbol) {
  Bench b(1);
  keySymbol(b.keyer, '.');
  b.keyer.settings.speakerOutput = 0;
  keySymbol(b.keyer, '.');
  EXPECT_EQ(b.sim.tone.timeline.size(), 2u);
  EXPECT_EQ(b.sim.port.writes.size(), 2u);
}

TEST(ElementKeying, ANegativeDotRaisesAtTheFirstTone) {
  Bench b(1);
  b.keyer.state.currentTiming.dotTicks = -1;
  EXPECT_EQ(errorOf([&] { keySymbol(b.keyer, '.'); }), "Illegal function call");
  EXPECT_TRUE(b.sim.tone.timeline.empty());
}

TEST(IdlePause, IsOneDotOfSilenceOnTheSpeakerWhateverTheOutput) {
  for (float output : {0.0f, 1.0f}) {
    Bench b(output);
    idlePause(b.keyer);
    idlePause(b.keyer);
    idlePause(b.keyer);
    EXPECT_EQ(tonesOf(b),
              (std::vector<Tone>{{silent, 66, 0}, {silent, 66, 66}, {silent, 66, 132}}));
    EXPECT_TRUE(b.sim.port.writes.empty());
  }
}

TEST(LongDash, SpeakerFramesTheDashWithEightDotsBeforeAndTwoAfter) {
  struct Case {
    float seconds;
    std::vector<Tone> tones;
  };
  const Case cases[] = {
      {1, {{silent, 264, 0}, {silent, 264, 264}, {audible, 594, 528}, {silent, 132, 1122}}},
      {10, {{silent, 264, 0}, {silent, 264, 264}, {audible, 6006, 528}, {silent, 132, 6534}}},
      // 3640 ticks: longer than the longest tone, which it lasts.
      {200, {{silent, 264, 0}, {silent, 264, 264}, {audible, 65535, 528}, {silent, 132, 66063}}},
      // 0 ticks: no dash, and the stop cuts the second silence as it begins.
      {0.05f, {{silent, 264, 0}, {silent, 264, 264}, {silent, 132, 264}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.seconds << " s");
    Bench b(1);
    b.keyer.settings.longDashSeconds = c.seconds;
    keyLongDash(b.keyer);
    EXPECT_EQ(tonesOf(b), c.tones);
    EXPECT_TRUE(b.sim.port.writes.empty());
  }
}

TEST(LongDash, SpeakerRaisesForADashTheGeneratorRefuses) {
  struct Case {
    float seconds;
    std::string error;
  };
  const Case cases[] = {{-1, "Illegal function call"},
                        {3601, "Illegal function call"},  // 65538 ticks
                        {1.2e8f, "Overflow"}};            // beyond 2^31 ticks
  for (const auto& c : cases) {
    Bench b(1);
    b.keyer.settings.longDashSeconds = c.seconds;
    EXPECT_EQ(errorOf([&] { keyLongDash(b.keyer); }), c.error) << c.seconds << " s";
    EXPECT_EQ(b.sim.tone.timeline.size(), 2u);  // the two silences before it
  }
}

TEST(LongDash, PortHoldsTheKeyDownUntilTheClockPassesTheLength) {
  struct Case {
    float seconds;
    double startOfDay;
    float charGapLoops;
  };
  const Case cases[] = {
      {1, 12 * 3600, 12}, {10, 12 * 3600, 12},
      {0, 12 * 3600, 12}, {2, 86400 - 0.5, 12},  // across midnight
      {1, 12 * 3600, -3},                        // no wait around the dash
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.seconds << " s from " << c.startOfDay);
    Bench b(0);
    b.sim.world.startOfDay = c.startOfDay;
    b.keyer.state.currentTiming.charGapLoops = c.charGapLoops;
    b.keyer.settings.longDashSeconds = c.seconds;
    keyLongDash(b.keyer);
    const auto& w = b.sim.port.writes;
    ASSERT_GE(w.size(), 3u);
    // One pass of the character gap, not speedFactor passes, on either side.
    const double gap = c.charGapLoops > 0 ? c.charGapLoops * secondsPerIteration : 0;
    EXPECT_EQ(w.front().byte, up);
    EXPECT_EQ(w.front().time, 0);
    EXPECT_EQ(w[1].time, gap);
    for (std::size_t i = 1; i + 1 < w.size(); ++i) EXPECT_EQ(w[i].byte, down);
    EXPECT_EQ(w.back().byte, up);
    const double held = w.back().time - w[1].time;
    EXPECT_GT(held, c.seconds - clockTick);
    EXPECT_LE(held, c.seconds + clockTick + b.sim.clock.pollCost);
    EXPECT_EQ(b.sim.world.now, w.back().time + gap);
    EXPECT_TRUE(b.sim.tone.timeline.empty());
  }
}

TEST(LongDash, PortDashOfANegativeLengthIsOneKeyDown) {
  Bench b(0);
  b.keyer.settings.longDashSeconds = -1;
  keyLongDash(b.keyer);
  const auto& w = b.sim.port.writes;
  ASSERT_EQ(w.size(), 3u);
  EXPECT_EQ(w[1].byte, down);
  EXPECT_EQ(w[2].byte, up);
  EXPECT_NEAR(w[2].time - w[1].time, b.sim.clock.pollCost, 1e-12);  // the one clock reading
}

TEST(LongDash, PortDashLongerThanADayEnds) {
  Bench b(0);
  b.sim.world.bound = 200000;
  b.sim.clock.pollCost = 10;  // few readings, so the test stays small
  b.keyer.settings.longDashSeconds = 100000;
  keyLongDash(b.keyer);
  const auto& w = b.sim.port.writes;
  EXPECT_EQ(w.back().byte, up);
  EXPECT_NEAR(w.back().time - w[1].time, 100000, 10 + clockTick);
}

}  // namespace
}  // namespace dotward
