// What the beacon tells its service manager: ready once start-up is over, then a status
// line for each part of the cycle as it begins.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/scenario.h"

namespace dotward::test {
namespace {

std::vector<std::string> texts(const Scenario& s) {
  std::vector<std::string> out;
  for (const auto& note : s.sim->supervisor.notes) out.push_back(note.text);
  return out;
}

// Ready comes after the calibrating second and before the first tone of the cycle; each
// part's status comes before its first tone, and the cycles are counted.
TEST(Supervisor, ReadyAfterCalibrationThenEachPartOfEachCycle) {
  Scenario s(configWith(" AB", "1,800,20,5,764,1,2,1,2"));
  s.run(12);
  const auto& notes = s.sim->supervisor.notes;
  ASSERT_GE(notes.size(), 7u);
  EXPECT_EQ(notes[0].text, "READY");
  EXPECT_GE(notes[0].time, 1.0);
  ASSERT_FALSE(s.sim->tone.timeline.empty());
  EXPECT_LE(notes[0].time, s.sim->tone.timeline.front().start);
  const std::vector<std::string> want = {
      "READY",
      "cycle 1: the message \"\" on the speaker at 20 WPM (slow 5)",
      "cycle 1: the identifier \" AB\" on the speaker at 20 WPM (slow 5)",
      "cycle 1: the long dash of 2 s on the speaker at 20 WPM (slow 5)",
      "cycle 2: the message \"\" on the speaker at 20 WPM (slow 5)",
      "cycle 2: the identifier \" AB\" on the speaker at 20 WPM (slow 5)",
      "cycle 2: the long dash of 2 s on the speaker at 20 WPM (slow 5)",
  };
  const std::vector<std::string> got = texts(s);
  EXPECT_EQ(std::vector<std::string>(got.begin(), got.begin() + 7), want);
  // The long dash's status is there when its tone starts, not after it.
  for (const auto& e : s.sim->tone.timeline) {
    if (e.periods < 1000 || e.divisor != 1193180 / 800) continue;
    EXPECT_LE(notes[3].time, e.start);
    break;
  }
}

// The port's label as the main screen shows it, a text's odd bytes as '?', and one ready
// note however many cycles go by.
TEST(Supervisor, APortAndAnOddIdentifierAreShownPlainly) {
  Scenario s(configWith(" A\x81", "0,800,13,5,764,1,2,0,0"));
  s.run(12);
  const std::vector<std::string> got = texts(s);
  ASSERT_GE(got.size(), 5u);
  EXPECT_EQ(got[2], "cycle 1: the identifier \" A?\" to port 02FCH at 13 WPM (slow 5)");
  EXPECT_EQ(got[4], "cycle 2: the identifier \" A?\" to port 02FCH at 13 WPM (slow 5)");
  int ready = 0;
  for (const auto& t : got) ready += t == "READY";
  EXPECT_EQ(ready, 1);
}

}  // namespace
}  // namespace dotward::test
