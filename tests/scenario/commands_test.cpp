// The command keys read between transmitted characters and their dialogs, typed while the
// cycle runs on the simulated machine.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "core/numeric.h"
#include "support/scenario.h"

namespace dotward::test {
namespace {

// Timer divisors of the tones heard.
constexpr uint16_t inaudible = 1193180 / 32767;
constexpr uint16_t sidetone800 = 1193180 / 800;

// Tone lengths in timer periods: a dot and a dash at 13 and at 20 WPM, a word space at 13.
constexpr uint16_t dot13 = 55, dash13 = 166, dot20 = 36, dash20 = 108, wordSpace13 = 222;

// Start-up and calibration take about a second; by then a few characters have gone out.
constexpr double typedAt = 3;

std::string shown(const std::vector<std::string>& rows) {
  std::string out;
  for (const auto& r : rows) out += "|" + r + "\n";
  return out;
}

// Index of the first row of `block` on the screen, or -1.
int findBlock(const std::vector<std::string>& rows, const std::vector<std::string>& block) {
  auto it = std::search(rows.begin(), rows.end(), block.begin(), block.end());
  return it == rows.end() ? -1 : static_cast<int>(it - rows.begin());
}

bool isEcho(const std::string& row, const std::string& identifier) {
  return !row.empty() && row.find_first_not_of(identifier) == std::string::npos;
}

// A dialog stands on rows of its own right below the echoed characters, and the echo goes
// on right below it.
void expectDialogBetweenEcho(const Scenario& s, const std::vector<std::string>& dialog,
                             const std::string& identifier) {
  auto rows = s.rows();
  int at = findBlock(rows, dialog);
  ASSERT_GT(at, 0) << shown(rows);
  EXPECT_TRUE(isEcho(rows[at - 1], identifier)) << shown(rows);
  ASSERT_LT(at + dialog.size(), rows.size()) << shown(rows);
  EXPECT_TRUE(isEcho(rows[at + dialog.size()], identifier)) << shown(rows);
}

std::vector<sim::ToneEvent> audibleTones(const Scenario& s) {
  std::vector<sim::ToneEvent> out;
  for (const auto& t : s.sim->tone.timeline)
    if (t.divisor != inaudible) out.push_back(t);
  return out;
}

std::string speedFactorRow(const Scenario& s) {
  return "computer speed factor = " + formatNumber(s.keyer->state.speedFactor);
}

TEST(CommandKeys, SpeedsDialogStoresBothSpeedsAndKeysOnAtTheNewFastSpeed) {
  Scenario s(defaultConfig(" TEST"));
  s.terminal().type("c20,10\r", typedAt);
  s.terminal().type("Sn\r", typedAt + 4);
  s.run(10);
  expectDialogBetweenEcho(s, {"Enter FAST and SLOW code speeds, separated by commas 20,10"},
                          " TEST");
  EXPECT_GE(findBlock(s.rows(), {"Code speeds: FAST 20 SLOW 10 WPM  Output directed to Speaker"}),
            0)
      << shown(s.rows());

  // Dots and dashes at 13 WPM up to the dialog, at 20 WPM from the next character on.
  std::vector<uint16_t> marks;
  for (const auto& t : audibleTones(s)) marks.push_back(t.periods);
  auto firstFast = std::find_if(marks.begin(), marks.end(),
                                [](uint16_t p) { return p == dot20 || p == dash20; });
  ASSERT_NE(firstFast, marks.begin());
  ASSERT_NE(firstFast, marks.end());
  for (auto it = marks.begin(); it != firstFast; ++it) EXPECT_TRUE(*it == dot13 || *it == dash13);
  for (auto it = firstFast; it != marks.end(); ++it) EXPECT_TRUE(*it == dot20 || *it == dash20);
}

TEST(CommandKeys, SpeedsDialogAsksAgainForAMissingSpeedAndStoresNothing) {
  Scenario s(defaultConfig(" TEST"));
  s.terminal().type("C20\r", typedAt);
  s.run(10);
  EXPECT_EQ(s.endReason, "script exhausted at a prompt");
  auto rows = s.rows();
  EXPECT_GE(
      findBlock(rows, {"Enter FAST and SLOW code speeds, separated by commas 20", "",
                       "Redo from start", "Enter FAST and SLOW code speeds, separated by commas"}),
      0)
      << shown(rows);
  EXPECT_EQ(s.keyer->settings.fastWpm, 13);
  EXPECT_EQ(s.keyer->settings.slowWpm, 5);
}

TEST(CommandKeys, FastSpeedZeroEndsTheRunWithTheFatalReport) {
  Scenario s(defaultConfig(" TEST"));
  s.terminal().type("c0,5\r", typedAt);
  s.terminal().type(" ", typedAt + 5);  // the key the report waits for
  EXPECT_EQ(s.run(20), fatalErrorStatus);
  auto rows = s.rows();
  int at = findBlock(rows, {"Enter FAST and SLOW code speeds, separated by commas 0,5", ""});
  ASSERT_GE(at, 0) << shown(rows);
  ASSERT_LT(at + 4, static_cast<int>(rows.size()));
  EXPECT_TRUE(rows[at + 2].starts_with("Division by zero in module ")) << shown(rows);
  EXPECT_EQ(rows[at + 3], "");
  EXPECT_EQ(rows[at + 4], "Hit any key to return to system");
}

struct SidetoneCase {
  const char* answer;
  const char* promptRow;
  const char* toneRow;
  uint16_t divisor;  // of the dots after the dialog
  const char* saved;
};

TEST(CommandKeys, SidetoneDialogMakesTheTypedToneAudibleAndTheSidetone) {
  const SidetoneCase cases[] = {
      {"700", "Enter sidetone frequency? 700", "Tone frequency: 700", 1193180 / 700,
       "\" TEST\",1,700,13,5,764,1,2,0,0\r\n"},
      // An empty answer is 0, which the tone generator sounds at 65535 Hz.
      {"", "Enter sidetone frequency?", "Tone frequency: 0", 1193180 / 65535,
       "\" TEST\",1,0,13,5,764,1,2,0,0\r\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.answer);
    Scenario s(defaultConfig(" TEST"));
    s.terminal().type("x", typedAt);
    s.terminal().type(std::string("F") + c.answer + "\r", typedAt + 2);
    s.terminal().type("sy\r", typedAt + 5);
    s.run(12);
    expectDialogBetweenEcho(s, {c.promptRow}, " TEST");
    EXPECT_GE(findBlock(s.rows(), {c.toneRow}), 0) << shown(s.rows());
    EXPECT_EQ(s.dir.readFile("DOTWARD.CFG"), c.saved);

    // The sidetone until X, silence until F, then the new tone.
    auto tones = audibleTones(s);
    auto firstNew = std::find_if(tones.begin(), tones.end(),
                                 [](const sim::ToneEvent& t) { return t.divisor != sidetone800; });
    ASSERT_NE(firstNew, tones.begin());
    ASSERT_NE(firstNew, tones.end());
    EXPECT_LT((firstNew - 1)->start, typedAt + 1);
    EXPECT_GT(firstNew->start, typedAt + 2);
    for (auto it = firstNew; it != tones.end(); ++it) EXPECT_EQ(it->divisor, c.divisor);
  }
}

struct LongDashCase {
  const char* fields;  // of the configuration file after the identifier
  const char* keys;
  std::vector<std::string> dialog;
  const char* saved;
  bool dashAfter;
};

TEST(CommandKeys, LongDashDialogSwitchesTheDashAndKeepsItsLength) {
  const std::string question = "Do you want to send a long dash after the message? (Y for yes)?";
  const LongDashCase cases[] = {
      {"1,800,13,5,764,1,2,0,0",
       "y\r2.5\r",
       {question + " y", "", "Enter the desired dash length in seconds ? 2.5"},
       "\" TEST\",1,800,13,5,764,1,2,1,2.5\r\n",
       true},
      {"1,800,13,5,764,1,2,1,2.5",
       "n\r",
       {question + " n"},
       "\" TEST\",1,800,13,5,764,1,2,0,2.5\r\n",
       false},
      {"1,800,13,5,764,1,2,1,2.5",
       "yes\r",
       {question + " yes"},
       "\" TEST\",1,800,13,5,764,1,2,0,2.5\r\n",
       false},
      {"1,800,13,5,764,1,2,1,2.5",
       "\r",
       {question},
       "\" TEST\",1,800,13,5,764,1,2,0,2.5\r\n",
       false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.keys);
    Scenario s(configWith(" TEST", c.fields));
    s.terminal().type(std::string("d") + c.keys, typedAt);
    s.terminal().type("sy\r", typedAt + 6);
    s.run(12);
    expectDialogBetweenEcho(s, c.dialog, " TEST");
    EXPECT_EQ(s.dir.readFile("DOTWARD.CFG"), c.saved);
    // 2.5 s are 45 ticks of the generator, 1485 periods.
    long dashes = std::count_if(
        s.sim->tone.timeline.begin(), s.sim->tone.timeline.end(), [](const sim::ToneEvent& t) {
          return t.start > typedAt && t.divisor == sidetone800 && t.periods == 1485;
        });
    EXPECT_EQ(dashes > 0, c.dashAfter);
  }
}

TEST(CommandKeys, InaudibleToneIsShownAsItsFrequency) {
  Scenario s(defaultConfig(" TEST"));
  s.terminal().type("X", typedAt);
  s.terminal().type("sn\r", typedAt + 2);
  s.run(8);
  auto rows = s.rows();
  int at = findBlock(rows, {"CURRENT CONFIGURATION:", "Identifier string =  TEST",
                            "Code speeds: FAST 13 SLOW 5 WPM  Output directed to Speaker",
                            "Tone frequency: 32767", speedFactorRow(s), "",
                            "Save this configuration to disk?  DOTWARD.CFG file will be "
                            "overwritten."});
  ASSERT_GT(at, 0) << shown(rows);
  EXPECT_TRUE(isEcho(rows[at - 1], " TEST")) << shown(rows);
  EXPECT_TRUE(rows[at + 7].starts_with("Y for yes   n")) << shown(rows);
  for (const auto& t : audibleTones(s)) EXPECT_LT(t.start, typedAt + 1);
}

TEST(CommandKeys, AudibleThenInaudibleTypedTogetherActOneCharacterApart) {
  Scenario s(defaultConfig("SSSSSSSSSSSSSSSS"));
  s.terminal().type("x", typedAt);
  s.terminal().type("ax", typedAt + 2);
  s.run(12);
  // After the first X only the one S between the two checks sounds: three dots.
  const auto& timeline = s.sim->tone.timeline;
  std::vector<std::size_t> late;
  for (std::size_t i = 0; i < timeline.size(); ++i)
    if (timeline[i].divisor != inaudible && timeline[i].start > typedAt + 1) late.push_back(i);
  ASSERT_EQ(late.size(), 3u);
  for (std::size_t k = 0; k < late.size(); ++k) {
    EXPECT_EQ(timeline[late[k]].divisor, sidetone800);
    EXPECT_EQ(timeline[late[k]].periods, dot13);
    EXPECT_EQ(late[k], late[0] + 2 * k);
  }
  EXPECT_GT(timeline.size(), late.back() + 10) << "keying goes on, inaudible";
}

struct QuitCase {
  const char* keys;
  const char* promptRow;
  bool exits;
};

TEST(CommandKeys, QuitEndsOnYesAndOtherwiseSkipsTheRestOfTheText) {
  const std::string identifier = "ABCDEFGH";
  const QuitCase cases[] = {
      {"qy\r", "Quit and exit to DOS? (Y for yes)? y", true},
      {"Q Y \r", "Quit and exit to DOS? (Y for yes)?  Y", true},
      {"qyes\r", "Quit and exit to DOS? (Y for yes)? yes", false},
      {"Qn\r", "Quit and exit to DOS? (Y for yes)? n", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.keys);
    Scenario s(defaultConfig(identifier));
    s.terminal().type(c.keys, typedAt);
    int status = s.run(15);
    auto rows = s.rows();
    int at = findBlock(rows, {c.promptRow});
    ASSERT_GT(at, 0) << shown(rows);
    // Read in the middle of the identifier.
    ASSERT_FALSE(rows[at - 1].empty());
    ASSERT_TRUE(identifier.starts_with(rows[at - 1])) << shown(rows);
    ASSERT_NE(rows[at - 1], identifier);
    if (c.exits) {
      EXPECT_EQ(status, 0);
      EXPECT_EQ(rows[at + 1], "") << shown(rows);
      EXPECT_FALSE(s.sim->tone.stops.empty());
    } else {
      EXPECT_EQ(status, -1);
      // The rest of the identifier is skipped: the next one starts at once.
      std::string cycles = identifier + identifier + identifier;
      EXPECT_FALSE(rows[at + 1].empty());
      EXPECT_TRUE(cycles.starts_with(rows[at + 1])) << shown(rows);
    }
  }
}

TEST(CommandKeys, ExtendedAndOtherKeysAreDropped) {
  Scenario s(defaultConfig(" TEST"));
  // Page Down, Delete, Left and F10 carry the scan codes of Q, S, K and D.
  for (const char* scan : {"Q", "S", "K", "D"})
    s.terminal().typeKey(std::string(1, '\0') + scan, typedAt);
  s.terminal().type("z1\x1b\t", typedAt + 1);
  EXPECT_EQ(s.run(12), -1);
  EXPECT_TRUE(s.terminal().keys.empty()) << "every key was read";
  const std::string& stream = s.screenText();
  const std::string lastHelp = "Q = Quit\n";
  auto start = stream.rfind(lastHelp);
  ASSERT_NE(start, std::string::npos);
  std::string echo = stream.substr(start + lastHelp.size());
  EXPECT_GE(echo.size(), 15u);
  std::string cycles;
  while (cycles.size() < echo.size()) cycles += " TEST";
  EXPECT_TRUE(cycles.starts_with(echo)) << echo;
}

TEST(CommandKeys, CommandDuringTheLastCharacterRunsAfterItWithoutAWordSpace) {
  // A one-character identifier: every character is the last of its text.
  Scenario s(defaultConfig("E"));
  s.terminal().type("f800\r", typedAt);
  s.run(8);
  expectDialogBetweenEcho(s, {"Enter sidetone frequency? 800"}, "E");
  for (const auto& t : s.sim->tone.timeline) EXPECT_NE(t.periods, wordSpace13);
}

}  // namespace
}  // namespace dotward::test
