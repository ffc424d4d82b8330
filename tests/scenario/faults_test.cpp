// Faults from outside at the machine's seams: files that cannot be written, a keying
// device that will not open, input that ends at a prompt. Each ends the run through the
// fatal report with the error status, loses nothing and leaves the key up.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/file_faults.h"
#include "support/scenario.h"

namespace dotward::test {
namespace {

bool contains(const std::string& text, const std::string& part) {
  return text.find(part) != std::string::npos;
}

// Port keying at 764 with key down 1 and key up 2.
const std::string portConfig = "\" TEST\",0,800,13,5,764,1,2,0,0\r\n";

TEST(Faults, AMessageWriteThatFailsLeavesNoFileBehind) {
  for (const WriteFault& c : writeFaults) {
    for (bool existed : {true, false}) {
      SCOPED_TRACE(std::string(c.what) + (existed ? ", over an old file" : ", a new file"));
      Scenario s(defaultConfig(" TEST"));
      if (existed) s.dir.writeFile("M.TXT", "\"OLD\"\r\n");
      const std::vector<std::string> before = s.dir.names();
      c.set(s.dir);
      s.terminal().type("NNEW TEXT\rN\rWY\rM.TXT\r");
      s.terminal().typeKey("x", 30);
      EXPECT_EQ(s.run(60), fatalErrorStatus);
      EXPECT_TRUE(contains(s.screenText(), std::string("\n") + c.message + " in module "))
          << s.screenText();
      EXPECT_EQ(s.dir.names(), before);
      EXPECT_TRUE(nothingCommitted(s.dir));
      if (existed) {
        EXPECT_EQ(s.dir.readFile("M.TXT"), "\"OLD\"\r\n");
      }
      EXPECT_EQ(s.dir.readFile("DOTWARD.CFG"), defaultConfig(" TEST"));
    }
  }
}

TEST(Faults, AKeyingDeviceThatWillNotOpenIsReportedBeforeAnythingIsKeyed) {
  for (bool redirected : {false, true}) {
    SCOPED_TRACE(redirected ? "redirected" : "terminal");
    Scenario s(portConfig);
    s.sim->port.failToOpen = true;
    s.terminal().isRedirected = redirected;
    s.terminal().typeKey("x", 20);  // the key the report waits for
    EXPECT_EQ(s.run(60), fatalErrorStatus);
    EXPECT_EQ(s.exitCause, "port: sim") << "the device's side, for the operator's log";
    const std::string& shown = s.terminal().stream;
    // The first character of the identifier was echoed, then its keying failed.
    EXPECT_TRUE(contains(shown, "transmitted:\n TEST\n\n")) << shown;
    EXPECT_TRUE(contains(shown, "AVAILABLE KEYBOARD COMMANDS:")) << shown;
    EXPECT_TRUE(contains(shown, "\n \nDevice unavailable in module ")) << shown;
    EXPECT_EQ(contains(shown, "Hit any key to return to system"), !redirected) << shown;
    EXPECT_TRUE(s.sim->port.writes.empty());
    EXPECT_TRUE(s.sim->tone.timeline.empty());
    // Redirected, the report waits for nothing; on a terminal it waited for the key.
    EXPECT_EQ(s.terminal().keys.empty(), !redirected);
  }
}

// Keys that lead to each kind of prompt, in both outputs; input then ends there.
struct PromptCase {
  const char* keys;
  const char* prompt;  // the text the prompt's row ends with, as shown
};

const PromptCase prompts[] = {
    {"C", "Enter FAST and SLOW code speeds, separated by commas "},
    {"C20,10", "Enter FAST and SLOW code speeds, separated by commas 20,10"},
    {"Cx\r", "Redo from start"},
    {"F", "Enter sidetone frequency? "},
    {"D", "Do you want to send a long dash after the message? (Y for yes)? "},
    {"Dy\r", "Enter the desired dash length in seconds ? "},
    {"Q", "Quit and exit to DOS? (Y for yes)? "},
    {"S", "Y for yes   "},
    {"N", "Enter text (up to three lines); use \\ instead of commas\n"},
    {"NCQ\r", "MORE? (Y FOR YES) "},
    {"I", "Enter text (up to three lines); use \\ instead of commas\n"},
    {"R", "File name (include path if not in current directory)? "},
    {"W", "Write current message to disk? (Y for yes)"},
    {"Wy\r", "Enter filename? "},
    {"P", "Change output port (Y for yes)? "},
    {"Py\r", "Enter the number corresponding to your choice  "},
    {"Py\r7\r", "as a 3-digit hexadecimal number\n"},
    {"Py\r7\r3F8\r", "Suggested values are 1, 2 for COM ports and 15, 240 for LPT ports\n"},
};

TEST(Faults, InputThatEndsAtAnyPromptEndsTheRunAtOnce) {
  for (const std::string& config : {defaultConfig(" TEST"), portConfig}) {
    for (const PromptCase& c : prompts) {
      SCOPED_TRACE(std::string(c.keys) + (config == portConfig ? " (port)" : " (speaker)"));
      Scenario s(config);
      s.terminal().isRedirected = true;
      s.terminal().endOfInputAtEnd = true;
      s.terminal().type(c.keys, 3);
      EXPECT_EQ(s.run(60), fatalErrorStatus) << s.endReason;
      const std::string& shown = s.terminal().stream;
      const std::string report = "Input past end of file in module ";
      const auto at = shown.rfind(report);
      ASSERT_NE(at, std::string::npos) << shown;
      EXPECT_TRUE(contains(shown.substr(0, at), c.prompt)) << shown;
      // The report's line is the last thing written: no key is waited for.
      EXPECT_EQ(shown.find('\n', at), shown.size() - 1) << shown;
      EXPECT_FALSE(contains(shown, "Hit any key")) << shown;
      EXPECT_LT(s.world().now, 10) << "waited after the input ended";
      // Nothing typed before the end was taken as an answer.
      EXPECT_EQ(s.keyer->settings.fastWpm, 13);
      EXPECT_EQ(s.dir.readFile("DOTWARD.CFG"), config);
      // The tone is stopped; the port was last given the key-up byte.
      EXPECT_FALSE(s.sim->tone.stops.empty());
      if (!s.sim->port.writes.empty()) {
        EXPECT_EQ(s.sim->port.writes.back().byte, 2);
      }
    }
  }
}

// A terminal that goes away leaves no input: the report's wait for a key ends with it.
TEST(Faults, ATerminalWhoseInputEndsEndsTheRunAfterTheReport) {
  Scenario s(portConfig);
  s.terminal().endOfInputAtEnd = true;
  s.terminal().type("C", 3);
  EXPECT_EQ(s.run(60), fatalErrorStatus) << s.endReason;
  EXPECT_EQ(s.exitCause, "") << "the system's own error has no cause beside it";
  const std::string& shown = s.terminal().stream;
  EXPECT_TRUE(contains(shown, "\nInput past end of file in module ")) << shown;
  EXPECT_TRUE(contains(shown, "\n\nHit any key to return to system")) << shown;
  ASSERT_FALSE(s.sim->port.writes.empty());
  EXPECT_EQ(s.sim->port.writes.back().byte, 2);
}

}  // namespace
}  // namespace dotward::test
