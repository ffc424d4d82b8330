// The configuration display on the main screen, for the outputs and labels it can show.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/numeric.h"
#include "support/scenario.h"

namespace dotward::test {
namespace {

std::string padded(std::string row) {
  row.resize(80, ' ');
  return row;
}

struct DisplayCase {
  const char* name;
  std::string config;
  // Rows 2 on of the main screen, up to the closing empty line; "%" stands for the speed
  // factor's number display form, which depends on the machine.
  std::vector<std::string> rows;
  bool speakerKeys;
};

TEST(ConfigurationDisplay, ShowsTheSettingsInForceRowByRow) {
  const std::string idRows60(60, 'E'), id61(61, 'E');
  const DisplayCase cases[] = {
      {"speaker",
       defaultConfig(" TEST"),
       {"", "CURRENT CONFIGURATION:", "Identifier string =  TEST",
        "Code speeds: FAST 13 SLOW 5 WPM  Output directed to Speaker", "Tone frequency: 800 ",
        "computer speed factor = % ", ""},
       true},
      // The label ends in column 55: one blank to the zone at 57, and the speed factor's
      // label fills the row to column 80, so its number goes to the next row.
      {"port 01H",
       "\" TEST\",0,800,13,5,1,1,2,0,0\r\n",
       {"", "CURRENT CONFIGURATION:", "Identifier string =  TEST",
        "Code speeds: FAST 13 SLOW 5 WPM  Output directed to 01H computer speed factor = ", "% ",
        ""},
       false},
      // Two-digit speeds bring the cursor to the zone at column 57, too far for another zone.
      {"port 01H, two-digit speeds",
       "\" TEST\",0,800,20,10,1,1,2,0,0\r\n",
       {"", "CURRENT CONFIGURATION:", "Identifier string =  TEST",
        "Code speeds: FAST 20 SLOW 10 WPM  Output directed to 01H", "computer speed factor = % ",
        ""},
       false},
      // Only exactly 1 is shown as the speaker, but every nonzero value keys it.
      {"speaker output 2",
       "\" TEST\",2,800,13,5,764,1,2,0,0\r\n",
       {"", "CURRENT CONFIGURATION:", "Identifier string =  TEST",
        "Code speeds: FAST 13 SLOW 5 WPM  Output directed to 02FCH", "computer speed factor = % ",
        ""},
       true},
      {"identifier filling its row",
       defaultConfig(idRows60),
       {"", "CURRENT CONFIGURATION:", "Identifier string = " + idRows60,
        "Code speeds: FAST 13 SLOW 5 WPM  Output directed to Speaker", "Tone frequency: 800 ",
        "computer speed factor = % ", ""},
       true},
      {"identifier too long for its row",
       defaultConfig(id61),
       {"", "CURRENT CONFIGURATION:", "Identifier string = ", id61,
        "Code speeds: FAST 13 SLOW 5 WPM  Output directed to Speaker", "Tone frequency: 800 ",
        "computer speed factor = % ", ""},
       true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Scenario s(c.config);
    s.run(3);
    const std::string factor = formatNumber(s.keyer->state.speedFactor);
    const auto& rows = s.terminal().rows;
    ASSERT_EQ(rows[0], padded("DOTWARD"));
    for (std::size_t i = 0; i < c.rows.size(); ++i) {
      std::string expected = c.rows[i];
      if (auto mark = expected.find('%'); mark != std::string::npos)
        expected.replace(mark, 1, factor);
      EXPECT_EQ(rows[i + 1], padded(expected)) << "row " << i + 2;
    }
    EXPECT_EQ(rows[c.rows.size() + 1], padded("This is the message that will be transmitted:"));

    bool audible = false;
    for (const auto& t : s.sim->tone.timeline) audible |= t.divisor == 1193180 / 800;
    EXPECT_EQ(audible, c.speakerKeys);
    EXPECT_EQ(s.sim->port.writes.empty(), c.speakerKeys);
  }
}

}  // namespace
}  // namespace dotward::test
