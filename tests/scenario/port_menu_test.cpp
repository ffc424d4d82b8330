/*
 * Drives the output port dialog with keys typed ahead, runs the simulated keyer, then compares the
 * settings left in force, the screen text and the bytes written to the ports. A typed sequence
 * starts with the command key P, goes on with the yes or no answer, and after a yes gives the menu
 * choice and whatever that choice asks for. Keys must be queued before the run, since the scenario
 * reads them as simulated time passes. The settings checks share one helper, and the screen checks
 * look for one unbroken stretch of text, so prompt order and blank lines count too.
 */
#include <gtest/gtest.h>

#include <string>

#include "support/scenario.h"

namespace dotward::test {
namespace {

const std::string menuLine =
    "1 = 3FCH; 2 = 2FCH; 3 = 378H; 4 = 3BCH; 5 = 278H; 6 = Speaker; 7 = User defined";
const std::string choicePrompt = "Enter the number corresponding to your choice  ";

// Port keying at 888 with the parallel key bytes, so that every choice visibly changes
// or keeps each field.
const std::string parallelConfig = "\" TEST\",0,800,13,5,888,15,240,0,0\r\n";

// The settings one dialog should leave behind. The float fields are compared exactly, which works
// because the values are small whole numbers.
struct Expected {
  float portAddress;
  std::string portLabel;
  int16_t keyDown;
  int16_t keyUp;
  float speakerOutput;
};

void expectSettings(const Scenario& s, const Expected& e, const std::string& what) {
  const Settings& st = s.keyer->settings;
  EXPECT_EQ(st.portAddress, e.portAddress) << what;
  EXPECT_EQ(st.keyDownValue, e.keyDown) << what;
  EXPECT_EQ(st.keyUpValue, e.keyUp) << what;
  EXPECT_EQ(st.speakerOutput, e.speakerOutput) << what;
  // An empty expected label leaves the label unchecked; the other four fields are compared
  // regardless.
  if (!e.portLabel.empty()) {
    EXPECT_EQ(s.keyer->state.portLabel, e.portLabel) << what;
  }
}

TEST(PortMenu, TheFixedChoicesSetTheirPortAndKeyBytes) {
  struct Case {
    const char* answer;
    Expected expected;
  };
  // Addresses are the decimal values of the menu's hexadecimal ones: 3FCH is 3*256 + 15*16 + 12 =
  // 1020. The label puts a 0 before the digits and an H after them.
  const Case cases[] = {
      {"1", {1020, "03FCH", 1, 2, 0}},   {"2", {764, "02FCH", 1, 2, 0}},
      {"3", {888, "0378H", 15, 240, 0}}, {"4", {956, "03BCH", 15, 240, 0}},
      {"5", {632, "0278H", 15, 240, 0}},
  };
  for (const Case& c : cases) {
    Scenario s(defaultConfig(" TEST"));
    s.terminal().type(std::string("PY\r") + c.answer + "\r");
    s.run(10);
    expectSettings(s, c.expected, c.answer);
    // Keying moves to the chosen port: a key-down byte goes there.
    bool keyedThere = false;
    // Key-up bytes are written to the same port, so one matching key-down write anywhere in the
    // run is enough.
    for (const auto& w : s.sim->port.writes) {
      keyedThere |= w.port == c.expected.portAddress && w.byte == c.expected.keyDown;
    }
    EXPECT_TRUE(keyedThere) << c.answer;
  }
}

// Starting from port keying at 888 shows that only the label and the speaker output change.
TEST(PortMenu, TheSpeakerChoiceKeepsThePortAndKeyValues) {
  Scenario s(parallelConfig);
  s.terminal().type("PY\r6\r");
  s.run(10);
  expectSettings(s, {888, "Speaker", 15, 240, 1}, "6");
  EXPECT_NE(s.screenText().find("Output directed to Speaker"), std::string::npos);
}

TEST(PortMenu, ShowsTheNoteOnTwoRowsAndTheMenu) {
  Scenario s(defaultConfig(" TEST"));
  s.terminal().type("PY\r1\r");
  s.run(10);
  const std::string dialog =
      "\nChange output port (Y for yes)? Y\n\nSelect one of the port address options listed "
      "below:\n  Note:  On many PCs 3FCH is the CONTROL REGISTER address for COM1, 2FCH is the "
      "\n  CONTROL REGISTER for COM2, and 378H is the data register address for LPT1\n\n" +
      menuLine + "\n\n" + choicePrompt + "1\n";
  EXPECT_NE(s.screenText().find(dialog), std::string::npos) << s.screenText();
}

TEST(PortMenu, AnAnswerOutsideTheSevenShowsTheMenuAgain) {
  // "01" and "1.0" equal 1 as numbers yet are refused, so the choice must match as text. The 3
  // that follows answers the repeated menu without a new P.
  for (const char* answer : {"8", "0", "01", "1.0", "one", ""}) {
    Scenario s(defaultConfig(" TEST"));
    s.terminal().type(std::string("PY\r") + answer + "\r3\r");
    s.run(10);
    const std::string again = choicePrompt + answer + "\nInput must be a number from 1 to 7\n\n" +
                              menuLine + "\n\n" + choicePrompt + "3\n";
    EXPECT_NE(s.screenText().find(again), std::string::npos) << answer << s.screenText();
    expectSettings(s, {888, "0378H", 15, 240, 0}, answer);
  }
}

TEST(PortMenu, DecliningChangesNothing) {
  for (const char* answer : {"N", "yes", ""}) {
    Scenario s(parallelConfig);
    s.terminal().type(std::string("P") + answer + "\r");
    s.run(10);
    expectSettings(s, {888, "0378H", 15, 240, 0}, answer);
    EXPECT_EQ(s.screenText().find("Select one"), std::string::npos);
  }
}

TEST(PortMenu, TheUserDefinedAddressFollowsTheHexadecimalTextRule) {
  struct Case {
    const char* typed;
    float address;
    const char* label;
  };
  // 2f8 is 2*256 + 15*16 + 8 = 760. The label keeps at most the first three typed characters in
  // their own case, so "0x3F8" gives "00x3H" while its address is 0.
  const Case cases[] = {
      {"2f8", 760, "02f8H"}, {"2F8H", 760, "02F8H"}, {"F8", 248, "0F8H"}, {"0x3F8", 0, "00x3H"},
      {"", 0, "0H"},         {"-FF", -255, "0-FFH"}, {"1%", 1, "01%H"},
  };
  for (const Case& c : cases) {
    Scenario s(defaultConfig(" TEST"));
    s.terminal().type(std::string("PY\r7\r") + c.typed + "\r15,240\r");
    s.run(10);
    expectSettings(s, {c.address, c.label, 15, 240, 0}, c.typed);
    const std::string dialog =
        choicePrompt +
        "7\nEnter address of the port's CONTROL REGISTER as a 3-digit hexadecimal "
        "number\n" +
        c.typed +
        "\nEnter keydown and keyup variables on the same line, separated by commas\nSuggested "
        "values are 1, 2 for COM ports and 15, 240 for LPT ports\n15,240\n\n";
    EXPECT_NE(s.screenText().find(dialog), std::string::npos) << c.typed << s.screenText();
  }
}

TEST(PortMenu, KeyValuesAreAskedAgainUntilBothAreGiven) {
  Scenario s(defaultConfig(" TEST"));
  // The lone 15 is dropped, not kept as the key-down value: the next line supplies both, and the
  // blanks around 3 and 4 are ignored.
  s.terminal().type("PY\r7\r378\r15\r 3 , 4 \r");
  s.run(10);
  expectSettings(s, {888, "0378H", 3, 4, 0}, "378");
  EXPECT_NE(s.screenText().find("\n15\n\nRedo from start\n 3 , 4 \n"), std::string::npos)
      << s.screenText();
  // First and last positions agree only if the suggestion is not printed again with the repeated
  // question.
  EXPECT_EQ(s.screenText().find("Suggested"), s.screenText().rfind("Suggested"));
}

// Unlike "1%", which reads as 1, a percent sign with no digit before it is a fatal error.
TEST(PortMenu, ALonePercentSignEndsTheRun) {
  Scenario s(defaultConfig(" TEST"));
  s.terminal().type("PY\r7\r%\r1,2\r");
  s.terminal().typeKey("x", 30);
  EXPECT_EQ(s.run(60), fatalErrorStatus);
  EXPECT_NE(s.screenText().find("\nType mismatch in module "), std::string::npos) << s.screenText();
}

TEST(PortMenu, EachPortIsLeftAtTheKeyUpValueInForceWhenItWasLastWritten) {
  // Inverted parallel wiring at 378H (240 is key up), then COM1's control register at 1/2:
  // 378H must not be left at 2, the new pair's key-up value, which keys its rig.
  Scenario s(defaultConfig(" TEST"));
  // The start times 0, 5 and 10 leave the first port time to be keyed before the second is chosen,
  // and the second before quitting.
  s.terminal().type("PY\r7\r378\r15,240\r", 0);
  s.terminal().type("PY\r1\r", 5);
  s.terminal().type("qy\r", 10);
  EXPECT_EQ(s.run(20), 0);
  bool keyed378 = false, keyed3FC = false;
  for (const auto& w : s.sim->port.writes) {
    keyed378 |= w.port == 888 && w.byte == 15;
    keyed3FC |= w.port == 1020 && w.byte == 1;
  }
  EXPECT_TRUE(keyed378 && keyed3FC) << "both ports were keyed";
  const auto& release = s.sim->port.releaseBytes;
  // These must stop the test on failure, because at() below throws for a port that has no entry.
  ASSERT_EQ(release.count(888), 1u);
  ASSERT_EQ(release.count(1020), 1u);
  EXPECT_EQ(release.at(888), 240);
  EXPECT_EQ(release.at(1020), 2);
}

}  // namespace
}  // namespace dotward::test
