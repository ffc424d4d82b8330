#include <gtest/gtest.h>

#include <string>

#include "support/scenario.h"

namespace dotward::test {
namespace {

const std::string instruction = "Enter text (up to three lines); use \\ instead of commas";

// Keys typed ahead of the first command check run the dialog; the scenario then ends
// with the cycle running on the result.
Scenario runWithKeys(const std::string& keys, const std::string& config = defaultConfig(" TEST"),
                     double seconds = 20) {
  Scenario s(config);
  s.terminal().type(keys);
  s.run(seconds);
  return s;
}

TEST(TextEntry, JoinsTypedLinesEachBehindOneBlank) {
  struct Case {
    const char* keys;  // the command key, then the lines and MORE answers
    const char* message;
  };
  const Case cases[] = {
      {"NCQ CQ\rY\rDE TEST\rN\r", " CQ CQ DE TEST"},
      {"N\rN\r", ""},                      // an empty first line empties the message
      {"N\rY\rAB\r\r", "  AB"},            // an empty line taken with a yes adds one blank
      {"NAB\ry\r\rN\r", " AB"},            // an empty last line adds nothing
      {"NAB\rYES\r", " AB"},               // "YES" is not a yes
      {"NA\\B\r \"Y\" \r\rN\r", " A\\B"},  // the backslash stays; a quoted Y is a yes
  };
  for (const Case& c : cases) {
    Scenario s = runWithKeys(c.keys);
    EXPECT_EQ(s.keyer->state.message, c.message) << c.keys;
    EXPECT_EQ(s.keyer->settings.identifier, " TEST") << c.keys;
  }
}

TEST(TextEntry, ShowsTheInstructionBeforeEveryLine) {
  Scenario s = runWithKeys("NCQ CQ\rY\rDE TEST\rN\r");
  const std::string dialog = instruction + "\nCQ CQ\nMORE? (Y FOR YES) Y\n" + instruction +
                             "\nDE TEST\nMORE? (Y FOR YES) N\n";
  EXPECT_NE(s.screenText().find(dialog), std::string::npos) << s.screenText();
  // The main screen is drawn again with the new message, then sent.
  EXPECT_NE(s.screenText().find("transmitted:\n CQ CQ DE TEST TEST\n"), std::string::npos);
}

TEST(TextEntry, TheIdentifierCommandSetsTheIdentifier) {
  Scenario s = runWithKeys("IDE K1ABC\rN\r");
  EXPECT_EQ(s.keyer->settings.identifier, " DE K1ABC");
  EXPECT_EQ(s.keyer->state.message, "");
  Scenario cleared = runWithKeys("I\rN\r");
  EXPECT_EQ(cleared.keyer->settings.identifier, "");
}

TEST(TextEntry, ATextLongerThanTheLimitEndsTheRun) {
  // 128 lines of 255 characters with their blanks make 32768 characters: one too many.
  std::string keys = "N";
  const std::string line(255, 'E');
  for (int i = 0; i < 127; ++i) keys += line + "\rY\r";
  keys += line + "\rN\r";
  Scenario s(defaultConfig(" TEST"));
  s.terminal().type(keys);
  s.terminal().typeKey("x", 600);
  EXPECT_EQ(s.run(700), fatalErrorStatus);
  EXPECT_NE(s.screenText().find("\nOut of string space in module "), std::string::npos);
}

TEST(MessageFiles, WriteThenReadAddsABlankAndALineEndEachRound) {
  Scenario s = runWithKeys("NCQ\rN\rWY\rM.TXT\rRM.TXT\rWY\rM.TXT\rRM.TXT\r");
  EXPECT_EQ(s.keyer->state.message, "   CQ\r\n\r\n");
  EXPECT_EQ(s.dir.readFile("M.TXT"), "\"  CQ\r\n\"\r\n");
  EXPECT_NE(s.screenText().find("\nWrite current message to disk? (Y for yes)Y\n\nEnter filename? "
                                "M.TXT\n"),
            std::string::npos)
      << s.screenText();
  EXPECT_NE(s.screenText().find("\nFile name (include path if not in current directory)? M.TXT\n"),
            std::string::npos);
}

TEST(MessageFiles, WriteOfAnEmptyMessageAndADeclinedWrite) {
  Scenario s = runWithKeys("WY\rE.TXT\rWN\rWyes\r");
  EXPECT_EQ(s.dir.readFile("E.TXT"), "\"\"\r\n");
  EXPECT_EQ(s.screenText().find("Enter filename"), s.screenText().rfind("Enter filename"));
}

TEST(MessageFiles, WriteReplacesAnExistingFile) {
  Scenario s(defaultConfig(" TEST"));
  s.dir.writeFile("OLD.TXT", std::string(5000, 'Z'));
  s.terminal().type("NHI\rN\rWY\rOLD.TXT\r");
  s.run(20);
  EXPECT_EQ(s.dir.readFile("OLD.TXT"), "\" HI\"\r\n");
}

TEST(MessageFiles, ReadTakesEveryByteButQuotesUpToCtrlZ) {
  struct Case {
    std::string bytes;
    std::string message;
  };
  const Case cases[] = {
      {"ABC\r\n", " ABC\r\n"},
      {"", " "},
      {"\"HI\"", " HI"},
      {std::string("A\tB\0C\x1c\xff,D", 9), std::string(" A\tB\0C\x1c\xff,D", 10)},
      {"AB\x1a"
       "CD\"\x1a",
       " AB"},
      {"\"QST\"\r\n\x1c\x1a", " QST\r\n\x1c"},
  };
  for (const Case& c : cases) {
    Scenario s(defaultConfig(" TEST"));
    s.dir.writeFile("IN.TXT", c.bytes);
    s.terminal().type("RIN.TXT\r");
    s.run(5);
    EXPECT_EQ(s.keyer->state.message, c.message);
  }
}

TEST(MessageFiles, ReadHoldsAtMostTheLongestText) {
  struct Case {
    std::string bytes;
    bool fits;
  };
  const std::string longest(32766, 'A');  // with the blank in front: 32767
  const Case cases[] = {
      {longest, true},
      {longest + "B", false},
      {longest + std::string(70000, '"'), true},
      {longest + "\x1a" + std::string(1 << 20, 'B'), true},
  };
  for (const Case& c : cases) {
    Scenario s(defaultConfig(" TEST"));
    s.dir.writeFile("BIG.TXT", c.bytes);
    s.terminal().type("RBIG.TXT\r");
    s.terminal().typeKey("x", 30);
    s.run(60);
    if (c.fits) {
      EXPECT_EQ(s.keyer->state.message, " " + longest);
      EXPECT_EQ(s.exitStatus, -1);
    } else {
      EXPECT_EQ(s.exitStatus, fatalErrorStatus);
      EXPECT_NE(s.screenText().find("\nOut of string space in module "), std::string::npos);
    }
  }
}

TEST(MessageFiles, AFileThatCannotBeUsedEndsTheRun) {
  struct Case {
    const char* keys;
    const char* error;
  };
  const Case cases[] = {
      {"RNOFILE.TXT\r", "File not found"},
      {"RCFG.D/X.TXT\r", "Path not found"},  // a file where a folder should be
      {"RNODIR/X.TXT\r", "Path not found"},  // a folder that does not exist
      {"WY\rNODIR/X.TXT\r", "Path not found"},
      {"WY\rCFG.D/X.TXT\r", "Path not found"},
      {"RSUB\r", "Path/File access error"},  // a folder read as a file
      {"R\r", "Bad file name or number"},
      {"WY\r\r", "Bad file name or number"},
      {"WY\rSUB\r", "Path/File access error"},
  };
  for (const Case& c : cases) {
    Scenario s(defaultConfig(" TEST"));
    s.dir.writeFile("CFG.D", "x");
    s.dir.makeFolder("SUB");
    s.terminal().type(c.keys);
    s.terminal().typeKey("x", 30);
    EXPECT_EQ(s.run(60), fatalErrorStatus) << c.keys;
    const std::string report = std::string("\n") + c.error + " in module ";
    EXPECT_NE(s.screenText().find(report), std::string::npos) << c.keys << s.screenText();
    EXPECT_NE(s.screenText().find("\n\nHit any key to return to system"), std::string::npos);
  }
}

// The machine's message file is read at start-up as R reads one: the cycle sends it before
// the identifier, and the operator's log says where it came from.
TEST(MessageFiles, TheMachinesMessageFileIsTheMessageAtStartUp) {
  struct Case {
    std::string bytes;
    std::string message;
    std::string echoed;  // the first cycle on the screen, after the main screen
  };
  const Case cases[] = {
      {"CQ\r\n", " CQ\r\n", " CQ\n\n TEST CQ"},
      {"\"QST\"\x1a"
       "JUNK",
       " QST", " QST TEST QST"},
      {"", " ", "  TEST  TEST"},
  };
  for (const Case& c : cases) {
    Scenario s(defaultConfig(" TEST"));
    s.dir.writeFile("BEACON.TXT", c.bytes);
    s.sim->machine.messageFile = "BEACON.TXT";
    s.run(20);
    EXPECT_EQ(s.keyer->state.message, c.message);
    EXPECT_NE(s.screenText().find("Q = Quit\n" + c.echoed), std::string::npos) << s.screenText();
    EXPECT_EQ(s.sim->log.notices.front(),
              "message: " + std::to_string(c.message.size()) + " characters from BEACON.TXT");
  }
}

// A message file that cannot be read ends the run before the main screen, with R's errors.
TEST(MessageFiles, AMessageFileThatCannotBeReadEndsTheStartUp) {
  struct Case {
    const char* name;
    const char* error;
  };
  const Case cases[] = {
      {"NOFILE.TXT", "File not found"},
      {"NODIR/X.TXT", "Path not found"},
      {"SUB", "Path/File access error"},
      {"BIG.TXT", "Out of string space"},
  };
  for (const Case& c : cases) {
    Scenario s(defaultConfig(" TEST"));
    s.dir.makeFolder("SUB");
    s.dir.writeFile("BIG.TXT", std::string(32767, 'A'));
    s.sim->machine.messageFile = c.name;
    s.terminal().typeKey("x", 30);
    EXPECT_EQ(s.run(60), fatalErrorStatus) << c.name;
    EXPECT_NE(s.screenText().find(std::string("\n") + c.error + " in module "), std::string::npos)
        << c.name << s.screenText();
    EXPECT_EQ(s.screenText().find("transmitted:"), std::string::npos) << c.name;
  }
}

// Too long a message file is named in the cause, as a text no longer than 32767 is taken.
TEST(MessageFiles, TooLongAMessageFileIsNamedInTheCause) {
  for (const std::size_t bytes : {std::size_t{32766}, std::size_t{32767}}) {
    Scenario s(defaultConfig(" TEST"));
    s.dir.writeFile("BIG.TXT", std::string(bytes, 'A'));
    s.sim->machine.messageFile = "BIG.TXT";
    s.terminal().typeKey("x", 30);
    const int status = s.run(60);
    if (bytes == 32766) {
      EXPECT_NE(s.screenText().find("transmitted:"), std::string::npos);  // blank + 32766
      continue;
    }
    EXPECT_EQ(status, fatalErrorStatus);
    EXPECT_EQ(s.exitCause,
              "BIG.TXT: gives a message longer than the 32767 characters a text may hold");
  }
}

}  // namespace
}  // namespace dotward::test
