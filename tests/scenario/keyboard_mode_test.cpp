#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "support/scenario.h"

namespace dotward::test {
namespace {

const std::string modeLines = "\nKeyboard mode -- Press escape to return to main program\n";
const std::string escape = "\x1b";

// What the stream shows after the keyboard mode lines.
std::string afterModeLines(const Scenario& s) {
  const std::string& text = s.screenText();
  const auto at = text.find(modeLines);
  return at == std::string::npos ? "(no keyboard mode lines)" : text.substr(at + modeLines.size());
}

// The durations, in timer periods, of the tones sounded at the 800 Hz sidetone.
std::vector<uint16_t> audiblePeriods(const Scenario& s) {
  const auto sidetone = static_cast<uint16_t>(std::lround(1193180.0 / 800));
  std::vector<uint16_t> out;
  for (const auto& t : s.sim->tone.timeline) {
    if (t.divisor == sidetone) out.push_back(t.periods);
  }
  return out;
}

// With the identifier " TEST" and no message, K is read after the identifier's leading
// blank, which sounds no tone: every audible tone of these runs was typed in the mode.
Scenario runKeys(const std::vector<std::string>& keys, const std::string& config,
                 double seconds = 30) {
  Scenario s(config);
  for (const auto& k : keys) s.terminal().typeKey(k);
  s.run(seconds);
  return s;
}

TEST(KeyboardMode, EscapeRestartsTheTextThatWasBeingSent) {
  Scenario s = runKeys({"K", "A", "B", escape}, defaultConfig(" TEST"));
  EXPECT_EQ(afterModeLines(s).substr(0, 12), "AB TEST TEST") << s.screenText();
  EXPECT_FALSE(s.keyer->state.keyboardMode);
}

TEST(KeyboardMode, WithBothTextsEmptyTheSpaceIsSentAgain) {
  Scenario s = runKeys({"K", "E", escape}, defaultConfig(""));
  const std::string after = afterModeLines(s);
  ASSERT_GE(after.size(), 3u) << s.screenText();
  EXPECT_EQ(after.substr(0, 3), "E  ");
  EXPECT_EQ(after.find_first_not_of(' ', 1), std::string::npos) << after;
  EXPECT_FALSE(s.keyer->state.keyboardMode);
}

TEST(KeyboardMode, EveryKeyIsEchoedAndKeyedByTheTable) {
  struct Case {
    std::vector<std::string> keys;  // typed after K
    std::string echo;
    std::vector<uint16_t> periodsInDots;  // audible tones, in dots
  };
  const std::string f1("\0;", 2);
  const Case cases[] = {
      {{"Q"}, "Q", {3, 3, 1, 3}},  // a command letter is just a letter here
      {{"n", "e"}, "ne", {3, 1, 1}},
      {{f1}, f1, {}},                          // an extended key: a word space
      {{"E", ">", "<", "E"}, "E><E", {1, 1}},  // no speed change: both dots alike
      {{"\r", "\t", " "}, "", {}},
      {{std::string(1, 28), "T"}, "T", {3}},  // code 28 counts as no key
  };
  for (const Case& c : cases) {
    std::vector<std::string> keys{"K"};
    keys.insert(keys.end(), c.keys.begin(), c.keys.end());
    Scenario s = runKeys(keys, defaultConfig(" TEST"));
    if (!c.echo.empty()) {
      EXPECT_EQ(afterModeLines(s), c.echo) << c.echo;
    }
    EXPECT_TRUE(s.keyer->state.keyboardMode);
    EXPECT_EQ(s.exitStatus, -1);
    const std::vector<uint16_t> periods = audiblePeriods(s);
    ASSERT_EQ(periods.size(), c.periodsInDots.size()) << c.echo;
    if (periods.empty()) continue;
    const double dot = double(periods.back()) / c.periodsInDots.back();
    for (std::size_t i = 0; i < periods.size(); ++i) {
      EXPECT_NEAR(periods[i], c.periodsInDots[i] * dot, 1.5) << c.echo << " tone " << i;
    }
  }
}

TEST(KeyboardMode, IdleMinutesKeyNothing) {
  const std::string portConfig = "\" TEST\",0,800,13,5,888,15,240,0,0\r\n";
  for (const std::string& config : {defaultConfig(" TEST"), portConfig}) {
    Scenario s = runKeys({"K"}, config, 300);
    EXPECT_TRUE(s.keyer->state.keyboardMode);
    EXPECT_EQ(afterModeLines(s), "");
    EXPECT_TRUE(audiblePeriods(s).empty());
    for (const auto& w : s.sim->port.writes) EXPECT_NE(w.byte, 15);
    EXPECT_GE(s.sim->world.now, 299.0);  // the loop paced itself to the end of the run
  }
}

TEST(KeyboardMode, ACode28CharacterInATextWaitsForAKey) {
  struct Case {
    std::string key;  // typed while the text waits
    std::string echo;
  };
  const Case cases[] = {{"E", " AEB"}, {escape, " A A"}};
  for (const Case& c : cases) {
    Scenario s(defaultConfig(" TEST"));
    s.dir.writeFile("M.TXT",
                    "A\x1c"
                    "B");
    s.terminal().type("RM.TXT\r");
    s.terminal().typeKey(c.key, 40);
    s.run(60);
    const std::string& text = s.screenText();
    const auto screenEnd = text.rfind("Q = Quit\n");
    ASSERT_NE(screenEnd, std::string::npos);
    EXPECT_EQ(text.substr(screenEnd + 9, 4), c.echo) << text;
    EXPECT_FALSE(s.keyer->state.keyboardMode);
  }
}

}  // namespace
}  // namespace dotward::test
