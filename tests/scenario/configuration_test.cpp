/*
 * Runs start-up and the save dialog on the simulated machine and checks what reaches the screen,
 * the simulated folder, the log and the keying devices. Start-up tests hand the configuration text
 * to the scenario and run it for a few seconds. Save tests go through one helper, which queues the
 * answer, changes two settings and calls the dialog directly. A status of -1 means the run ended
 * without the program exiting.
 */
#include <gtest/gtest.h>

#include <algorithm>

#include "settings/config_file.h"
#include "support/file_faults.h"
#include "support/scenario.h"

namespace dotward::test {
namespace {

// Matches prefixes only, since rows such as the fatal report end in a module and address that the
// tests leave open.
bool showsRowStarting(const Scenario& s, const std::string& text) {
  auto rows = s.rows();
  return std::any_of(rows.begin(), rows.end(),
                     [&](const std::string& r) { return r.rfind(text, 0) == 0; });
}

TEST(Configuration, StartUpWithoutTheFileEndsWithTheFatalReport) {
  Scenario s;
  s.terminal().endOfInputAtEnd = true;  // stands for the key the report waits for
  EXPECT_EQ(s.run(5), fatalErrorStatus);
  EXPECT_EQ(s.exitCause, "DOTWARD.CFG: No such file or directory");
  auto rows = s.rows();
  ASSERT_GE(rows.size(), 6u);
  EXPECT_EQ(rows[1], "calibrating loop timing");
  EXPECT_EQ(rows[2], "");
  EXPECT_EQ(rows[3].rfind("File not found in module SETTINGS at address ", 0), 0u) << rows[3];
  EXPECT_EQ(rows[4], "");
  EXPECT_EQ(rows[5], "Hit any key to return to system");
  // The failure must come before any configuration is shown and before a tone or port write, so
  // nothing is keyed on unset values.
  EXPECT_FALSE(showsRowStarting(s, "Identifier")) << testing::PrintToString(s.rows());
  EXPECT_TRUE(s.sim->tone.timeline.empty());
  EXPECT_TRUE(s.sim->port.writes.empty());
}

TEST(Configuration, StartUpLoadsTheFileIntoTheSettings) {
  Scenario s("\" BEACON\",1,700,20,5,1020,1,2,0,0\r\n");
  s.run(2);
  EXPECT_EQ(s.keyer->settings.identifier, " BEACON");
  // The tone is the one field checked in the keyer's state and not in its settings.
  EXPECT_EQ(s.keyer->state.toneFrequency, 700.0f);
}

// A SLOW speed that leaves the dot no wait is told to the operator's log at start-up, once,
// and the beacon keys on at FAST; a sound speed says nothing.
TEST(Configuration, StartUpTellsTheLogOfASpeedWithoutWaits) {
  // The 0 after the identifier directs keying to the port, which is why port writes below prove
  // that the beacon still runs.
  Scenario s("\" T\",0,800,20,99999,764,1,2,0,0\r\n");
  s.run(5);
  // Comparing the whole list also catches a notice repeated in later cycles.
  EXPECT_EQ(s.sim->log.notices,
            std::vector<std::string>{
                "code speed SLOW 99999 WPM gives a dot of 0 loops: keyed without waits"});
  EXPECT_FALSE(s.sim->port.writes.empty());
  Scenario sound(defaultConfig(" T"));
  sound.run(5);
  EXPECT_TRUE(sound.sim->log.notices.empty());
}

// Answers the save prompt with `answer` and runs the save dialog.
int save(Scenario& s, const std::string& answer) {
  // The answer has to be queued before the operation starts, because the dialog reads it while
  // running.
  s.terminal().type(answer + "\r");
  s.terminal().endOfInputAtEnd = true;  // stands for the key the fatal report waits for
  return s.runOperation([](Keyer& keyer) {
    // Both values differ from the loaded ones, so a written file can be told from the old one.
    keyer.settings.identifier = " NEW";
    keyer.settings.fastWpm = 20;
    saveConfiguration(keyer);
  });
}

TEST(Configuration, SaveWritesTheSettingsAndConfirms) {
  Scenario s(defaultConfig(" OLD"));
  EXPECT_EQ(save(s, "Y"), -1);
  EXPECT_EQ(s.dir.readFile("DOTWARD.CFG"), "\" NEW\",1,800,20,5,764,1,2,0,0\r\n");
  // The exact sequence matters: one open and one commit, with no other file touched.
  EXPECT_EQ(s.dir.log, (std::vector<sim::FileEvent>{{"open write", "DOTWARD.CFG"},
                                                    {"commit", "DOTWARD.CFG"}}));
  auto rows = s.rows();
  ASSERT_GE(rows.size(), 4u);
  EXPECT_EQ(rows[0], "Save this configuration to disk?  DOTWARD.CFG file will be overwritten.");
  EXPECT_EQ(rows[1], "Y for yes   Y");
  EXPECT_EQ(rows[2], "DOTWARD.CFG file updated");
  EXPECT_EQ(rows[3], "");
  // Screen positions count from 1: four rows are printed, the last blank, so the cursor rests on
  // row 5.
  EXPECT_EQ(s.keyer->console.screen.row, 5);
  EXPECT_EQ(s.keyer->console.screen.column, 1);
}

// Only the single letter counts as consent; "yes" is refused like an empty answer.
TEST(Configuration, SaveAnsweredWithAnythingButYesWritesNothing) {
  for (const char* answer : {"yes", "N", ""}) {
    Scenario s(defaultConfig(" OLD"));
    EXPECT_EQ(save(s, answer), -1);
    EXPECT_EQ(s.dir.readFile("DOTWARD.CFG"), defaultConfig(" OLD"));
    EXPECT_TRUE(s.dir.log.empty()) << answer;
    // The cursor stays behind the answer on the prompt line.
    EXPECT_EQ(s.keyer->console.screen.row, 2) << answer;
    // The prompt "Y for yes" and its three spaces fill 12 columns, so an empty answer leaves the
    // cursor at 13 and "yes" at 16.
    EXPECT_EQ(s.keyer->console.screen.column, 13 + static_cast<int>(std::string(answer).size()))
        << answer;
  }
}

TEST(Configuration, ASaveThatFailsLeavesTheOldFileAndNamesTheCause) {
  for (const WriteFault& fault : writeFaults) {
    Scenario s(defaultConfig(" OLD"));
    fault.set(s.dir);
    EXPECT_EQ(save(s, "Y"), fatalErrorStatus) << fault.what;
    EXPECT_EQ(s.dir.readFile("DOTWARD.CFG"), defaultConfig(" OLD")) << fault.what;
    // The old file must be the only name left, so a failed save may not leave a partial file
    // beside it.
    EXPECT_EQ(s.dir.names(), std::vector<std::string>{"DOTWARD.CFG"}) << fault.what;
    EXPECT_TRUE(nothingCommitted(s.dir)) << fault.what;
    EXPECT_TRUE(showsRowStarting(s, std::string(fault.message) + " in module "))
        << fault.what << testing::PrintToString(s.rows());
    EXPECT_FALSE(showsRowStarting(s, "DOTWARD.CFG file updated")) << fault.what;
  }
}

// The exit cause carries the file name and system reason, while the screen shows the broader
// access error.
TEST(Configuration, SavingOverADirectoryIsAnAccessError) {
  Scenario s;
  s.dir.makeFolder("DOTWARD.CFG");
  EXPECT_EQ(save(s, "Y"), fatalErrorStatus);
  EXPECT_EQ(s.exitCause, "DOTWARD.CFG: Is a directory");
  EXPECT_TRUE(showsRowStarting(s, "Path/File access error in module "))
      << testing::PrintToString(s.rows());
}

}  // namespace
}  // namespace dotward::test
