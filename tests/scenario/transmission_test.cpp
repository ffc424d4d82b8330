// The transmission cycle on the speaker: what is echoed and the exact tone timeline.
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "support/scenario.h"

namespace dotward::test {
namespace {

using Tones = std::vector<std::pair<int, int>>;  // (divisor, periods)

constexpr int tone = 1193180 / 800;  // the sidetone's divisor
constexpr int quiet = 1193180 / 32767;

// At 13 WPM a dot is 21.8 / 13 ticks: 37 ticks of 22 steps, so 55 periods.
const Tones dot13 = {{tone, 55}, {quiet, 55}};
const Tones dash13 = {{tone, 166}, {quiet, 55}};
const Tones gap13 = {{quiet, 111}};
const Tones space13 = {{quiet, 222}};

Tones join(std::initializer_list<Tones> parts) {
  Tones out;
  for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

Tones recorded(const Scenario& s, std::size_t count) {
  Tones out;
  for (const auto& e : s.sim->tone.timeline) {
    if (out.size() == count) break;
    out.emplace_back(e.divisor, e.periods);
  }
  return out;
}

// The tones of one character at 13 WPM: its elements, then the gap after a character.
Tones character13(const std::string& pattern) {
  Tones out;
  for (char element : pattern) out = join({out, element == '.' ? dot13 : dash13});
  return join({out, gap13});
}

// The text ends with its last character's gap: the next cycle's space follows at once,
// and every tone starts where the one before ended.
TEST(Transmission, AnIdentifierAloneRepeatsAsOneGaplessTimeline) {
  struct Case {
    const char* identifier;
    std::vector<std::string> patterns;
    const char* echo;
  };
  const Case cases[] = {
      {" AB", {".-", "-..."}, " AB AB AB"},
      {" TEST", {"-", ".", "...", "-"}, " TEST TEST"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.identifier);
    Scenario s(defaultConfig(c.identifier));
    s.run(12);
    Tones once = join({space13, gap13});
    for (const auto& pattern : c.patterns) once = join({once, character13(pattern)});
    EXPECT_EQ(recorded(s, 2 * once.size()), join({once, once}));
    const auto& t = s.sim->tone.timeline;
    ASSERT_GT(t.size(), 2 * once.size());
    for (std::size_t i = 1; i < t.size(); ++i) EXPECT_EQ(t[i].start, t[i - 1].end) << i;
    EXPECT_NE(s.screenText().find(c.echo), std::string::npos) << s.screenText();
    EXPECT_TRUE(s.sim->port.writes.empty());
    EXPECT_TRUE(s.sim->tone.stops.empty());
  }
}

TEST(Transmission, BothTextsEmptySendSingleSpaces) {
  Scenario s(defaultConfig(""));
  s.run(5);
  // Each pass is one space: a word space and a character gap, nothing audible.
  EXPECT_EQ(recorded(s, 8), join({space13, gap13, space13, gap13, space13, gap13, space13, gap13}));
  EXPECT_NE(s.screenText().find("    "), std::string::npos);
}

TEST(Transmission, ASlowMarkerAtTheEndKeysAWordSpaceAndStaysInForce) {
  Scenario s(defaultConfig(" E<"));
  s.run(10);
  // 5 WPM: a dot is 21.8 / 5 ticks, 96 ticks of 22 steps: 144 periods.
  const Tones dot5 = {{tone, 144}, {quiet, 144}};
  const Tones gap5 = {{quiet, 288}};
  const Tones space5 = {{quiet, 576}};
  const Tones first = join({space13, gap13, dot13, gap13, space5});
  const Tones later = join({space5, gap5, dot5, gap5, space5});
  EXPECT_EQ(recorded(s, first.size() + 2 * later.size()), join({first, later, later}));
}

TEST(Transmission, ATextOfSpeedMarkersAloneEchoesNothingAndStillReadsCommands) {
  Scenario s(defaultConfig(">"));
  s.terminal().type("q", 3);
  s.run(20);
  // Nothing but word spaces is keyed; the command key is read at the end of a cycle.
  for (const auto& e : s.sim->tone.timeline) EXPECT_EQ(e.divisor, quiet);
  EXPECT_TRUE(s.terminal().keys.empty());
}

}  // namespace
}  // namespace dotward::test
