/*
 * Tests the configuration file from its bytes to the keyer's settings and back. The loading tests
 * put a DOTWARD.CFG into a scenario's simulated folder, run loadConfiguration on its keyer, and
 * check the settings or the error's message and cause. The saving tests take the text from
 * configurationLine and load it again, without going through the save dialog. Each case gets a
 * fresh Scenario, so no setting carries over from the one before.
 */
#include "settings/config_file.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <string>

#include "core/error.h"
#include "support/scenario.h"
#include "support/sim_keyer.h"

namespace dotward {
namespace {

using test::Scenario;

// Loads `bytes` as DOTWARD.CFG; "" when it loaded, else the error's text.
std::string load(Scenario& s, const std::string& bytes) {
  // Replaces any earlier file in this scenario, so one Scenario can be loaded more than once.
  s.dir.writeFile(configFileName, bytes);
  return test::errorOf([&] { loadConfiguration(*s.keyer); });
}

// The settings as the written line shows them, to compare whole records at once.
std::string line(const Settings& settings) { return configurationLine(settings); }

// The SLOW speed is left at its default while the layouts below write 5 for it, so the comparison
// also needs that default to be 5.
Settings sample() {
  Settings s;
  s.identifier = " TEST";
  s.speakerOutput = 0;
  s.sidetoneFrequency = 800;
  s.fastWpm = 12.5f;
  s.portAddress = 888;
  s.keyDownValue = 15;
  s.keyUpValue = 240;
  s.longDashEnabled = 1;
  s.longDashSeconds = 2.5f;
  return s;
}

TEST(LoadConfiguration, ReadsTheTenFieldsHoweverTheyAreLaidOut) {
  // The sixth layout writes the same values in other forms: &H378 is 888, 15.4 rounds to 15 and
  // &HF0 is 240. The third puts blanks around the separators, and the fifth ends with the file
  // instead of a line end.
  const std::string layouts[] = {
      "\" TEST\",0,800,12.5,5,888,15,240,1,2.5\r\n",
      "\" TEST\"\r\n0\r\n800\r\n12.5\r\n5\r\n888\r\n15\r\n240\r\n1\r\n2.5\r\n",
      "\" TEST\" , 0 , 800 ,12.5, 5 ,888 , 15,240 , 1 , 2.5 \r\n",
      "\" TEST\",0,800,12.5,5,888,15,240,1,2.5\n",
      "\" TEST\",0,800,12.5,5,888,15,240,1,2.5",
      "\" TEST\",0,800,12.5,5,&H378,15.4,&HF0,1,2.5\r\n",
      // Whatever follows the tenth field is never read.
      "\" TEST\",0,800,12.5,5,888,15,240,1,2.5,99,\"MORE\"\r\ngarbage\x1a\r\n",
      "\" TEST\",0,800,12.5,5,888,15,240,1,2.5 40000% \r\n\r\n",
  };
  for (const auto& bytes : layouts) {
    Scenario s;
    EXPECT_EQ(load(s, bytes), "") << testing::PrintToString(bytes);
    // Comparing the written lines covers all ten fields at once, and a failure shows both records
    // as text.
    EXPECT_EQ(line(s.keyer->settings), line(sample())) << testing::PrintToString(bytes);
    EXPECT_EQ(s.keyer->state.portLabel, "0378H");
  }
}

TEST(LoadConfiguration, IdentifierForms) {
  struct Case {
    std::string field;
    std::string identifier;
  };
  // Blanks around an unquoted text are dropped and those inside quotes are kept; a comma inside
  // quotes does not separate.
  const Case cases[] = {
      {"  TEST  ", "TEST"}, {"\"  TEST  \"", "  TEST  "}, {"\"\"", ""}, {"", ""},
      {"\"A,B\"", "A,B"},
  };
  for (const auto& c : cases) {
    Scenario s;
    EXPECT_EQ(load(s, c.field + ",1,800,13,5,764,1,2,0,0\r\n"), "") << c.field;
    EXPECT_EQ(s.keyer->settings.identifier, c.identifier) << c.field;
    // The eighth field shows that the separators were counted rightly: were "A,B" split in two,
    // the values would shift and a 1 would stand here.
    EXPECT_EQ(s.keyer->settings.keyUpValue, 2) << c.field;
  }
}

TEST(LoadConfiguration, NineFieldsLoadOnlyWithAnEmptyLineAfterThem) {
  Scenario s;
  EXPECT_EQ(load(s, "\"X\",1,800,13,5,764,1,2,1\r\n"), "Input past end of file");
  Scenario t;
  // The empty line stands for the tenth field and reads as 0. Without it the file ends after the
  // ninth, as in the first case.
  EXPECT_EQ(load(t, "\"X\",1,800,13,5,764,1,2,1\r\n\r\n"), "");
  EXPECT_EQ(t.keyer->settings.longDashEnabled, 1.0f);
  EXPECT_EQ(t.keyer->settings.longDashSeconds, 0.0f);
}

TEST(LoadConfiguration, Failures) {
  struct Case {
    std::string bytes;
    std::string message;
  };
  // 40000 is above the 32767 an integer holds, 1E39 is above the largest single (about 3.4E38),
  // and &H123456789 needs more than 32 bits. The \x1a ends the file early, although a 0 follows
  // it; its literal is split there because \x1a0 would be read as one longer escape.
  const Case cases[] = {
      {"", "Input past end of file"},
      {"\"X\",1,800,13,5,764,1,2,0,\x1a"
       "0\r\n",
       "Input past end of file"},
      {"\"X\",1,800,13,5,764,40000,2,0,0\r\n", "Overflow"},
      {"\"X\",1,1E39,13,5,764,1,2,0,0\r\n", "Overflow"},
      {"\"X\",1,800,13,5,&H123456789,1,2,0,0\r\n", "Overflow"},
      {"\"X\",1,800,13,5,764,1.5%,2,0,0\r\n", "Type mismatch"},
      // One LF alone joins two numbers, so the file runs short by one field.
      {"\"X\"\n1\n800\n13\n5\n764\n1\n2\n0\n0\n", "Input past end of file"},
  };
  for (const auto& c : cases) {
    Scenario s;
    EXPECT_EQ(load(s, c.bytes), c.message) << testing::PrintToString(c.bytes);
  }
}

// The operator's log names the field an error of the file came from.
TEST(LoadConfiguration, AFieldsErrorNamesTheField) {
  struct Case {
    std::string bytes, cause;
  } cases[] = {
      {"\"X\",1,800,13,5,764,40000,2,0,0\r\n", "DOTWARD.CFG: the key-down value (field 7)"},
      {"\"X\",1,1E39,13,5,764,1,2,0,0\r\n", "DOTWARD.CFG: the sidetone frequency (field 3)"},
      {"\"X\",1,800,13,5,764,1,2.5%,0,0\r\n", "DOTWARD.CFG: the key-up value (field 8)"},
      {"\"X\",1,800,13\r\n", "DOTWARD.CFG: it ends before the SLOW speed (field 5)"},
      {"", "DOTWARD.CFG: it ends before the identifier (field 1)"},
  };
  for (const Case& c : cases) {
    Scenario s;
    s.dir.writeFile(configFileName, c.bytes);
    // Caught here and not through load(), which gives only the error's text, while this test needs
    // its cause.
    try {
      loadConfiguration(*s.keyer);
      // Reached only when the load raises nothing, which would otherwise pass unnoticed.
      ADD_FAILURE() << c.bytes;
    } catch (const RuntimeError& error) {
      EXPECT_EQ(error.cause, c.cause) << testing::PrintToString(c.bytes);
    }
  }
}

// A text holds 32767 characters, as a typed or read message does: a longer identifier is
// "Out of string space", its cause naming the field, whether quoted or not.
TEST(LoadConfiguration, AnIdentifierLongerThanATextMayBeIsRefused) {
  // The two lengths on either side of the limit: 32767 characters load, 32768 do not.
  const std::string longest(32767, 'E'), over(32768, 'E');
  for (const std::string& field : {longest, over, "\"" + over + "\"", std::string(100000, 'E')}) {
    Scenario s;
    s.dir.writeFile(configFileName, field + ",1,800,13,5,764,1,2,0,0\r\n");
    RuntimeError error;
    try {
      loadConfiguration(*s.keyer);
      EXPECT_EQ(s.keyer->settings.identifier, longest);
      // Only the longest allowed text should come this way; a longer one that loaded would already
      // have failed the comparison above.
      continue;
    } catch (const RuntimeError& raised) {
      error = raised;
    }
    // The surrounding quotes are not part of the text, so they are taken off the length the cause
    // reports.
    const std::size_t length = field.size() - (field[0] == '"' ? 2 : 0);
    EXPECT_EQ(error.message, "Out of string space") << length;
    EXPECT_EQ(error.cause, "DOTWARD.CFG: the identifier (field 1) is " + std::to_string(length) +
                               " characters long, more than the 32767 a text may hold");
    EXPECT_EQ(s.keyer->settings.speakerOutput, 1.0f);  // nothing after it was taken
  }
}

TEST(LoadConfiguration, NumbersOnLinesEndedByLineFeedAloneRunTogether) {
  Scenario s;
  EXPECT_EQ(load(s, "\"X\",1\n800,13,5,764,1,2,0,0,0\r\n"), "");
  // The 1 and the 800 become 1800, and each later value moves up one place, so 13 lands in the
  // sidetone frequency. The extra 0 at the end of the line keeps the count at ten.
  EXPECT_EQ(s.keyer->settings.speakerOutput, 1800.0f);
  EXPECT_EQ(s.keyer->settings.sidetoneFrequency, 13.0f);
}

TEST(LoadConfiguration, KeyValuesRoundHalfToEven) {
  Scenario s;
  // Both halves go to the even 2; rounding halves up would make the second one 3. The last field
  // is a single, so .5 stays as it is.
  EXPECT_EQ(load(s, "\"X\",1,800,13,5,764,1.5,2.5,0,.5\r\n"), "");
  EXPECT_EQ(s.keyer->settings.keyDownValue, 2);
  EXPECT_EQ(s.keyer->settings.keyUpValue, 2);
  EXPECT_EQ(s.keyer->settings.longDashSeconds, 0.5f);
}

TEST(LoadConfiguration, AMissingFileIsNamedByItsCause) {
  Scenario s;
  EXPECT_EQ(test::errorOf([&] { loadConfiguration(*s.keyer); }), "File not found");
  // load() writes a file first, so this second error can come only from the flag and not from a
  // missing file.
  s.dir.failOpenRead = FaultKind::permissionDenied;
  EXPECT_EQ(load(s, test::defaultConfig()), "Permission denied");
}

TEST(PortLabel, IsTheRoundedAddressInHexadecimal) {
  struct Case {
    float address;
    const char* label;
  };
  // The halves go to the even neighbour: 764.5 gives 764 (2FC) and 765.5 gives 766 (2FE). 70000
  // shows that an address above 16 bits keeps its fifth digit.
  const Case cases[] = {
      {764, "02FCH"},    {1020, "03FCH"},   {0, "00H"},     {888, "0378H"},     {764.5f, "02FCH"},
      {765.5f, "02FEH"}, {65535, "0FFFFH"}, {-1, "0FFFFH"}, {-32768, "08000H"}, {70000, "011170H"},
  };
  for (const auto& c : cases) EXPECT_EQ(portLabelFor(c.address), c.label) << c.address;
}

TEST(ConfigurationLine, RoundTripsThroughTheFile) {
  // Values that are hard to write and read back: a comma, a line break and outer blanks in the
  // text, fractions with no exact binary form, a very small number and both ends of the integer
  // range. The port address must stay within 32 bits, because loading also makes its label.
  Settings odd = sample();
  odd.identifier = " A,B\r\nC  ";
  odd.sidetoneFrequency = 0.1f;
  odd.fastWpm = 21.8f;
  odd.slowWpm = 1.0f / 3;
  odd.portAddress = 1e7f;
  odd.keyDownValue = -32768;
  odd.keyUpValue = 32767;
  odd.longDashSeconds = 1.5e-7f;
  for (const Settings& settings : {Settings{}, sample(), odd}) {
    Scenario s;
    std::string saved = configurationLine(settings);
    EXPECT_EQ(load(s, saved), "");
    // Saving what was loaded must give the same text again, so a digit lost in either direction
    // shows up.
    EXPECT_EQ(configurationLine(s.keyer->settings), saved);
  }
}

TEST(ConfigurationLine, AnIdentifierWithAQuoteIsSavedSoThatTheFileStillLoads) {
  Settings settings = sample();
  settings.identifier = " SAY \"HI\"";
  Scenario s;
  EXPECT_EQ(load(s, configurationLine(settings)), "");
  // Each double quote comes back as a backquote, since a quote inside the quoted field would end
  // it early.
  EXPECT_EQ(s.keyer->settings.identifier, " SAY `HI`");
  // With the changed identifier taken over, the remaining nine fields must match what was saved.
  settings.identifier = s.keyer->settings.identifier;
  EXPECT_EQ(line(s.keyer->settings), line(settings));
}

}  // namespace
}  // namespace dotward
