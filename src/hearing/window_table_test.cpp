/*
 * Checks the texts made from a window's verdict against exact strings, and the hearing's Morse
 * table against the keyer's. Two builders supply a heard window and an unheard one of ten seconds,
 * and each test changes only the fields it is about. The news test feeds a sequence of windows
 * through one shared HearingNews, so its steps depend on their order. The Morse test compares
 * patterns character by character, then looks a few up in reverse.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "hearing/hearing.h"
#include "hearing/morse_code.h"
#include "morse/morse_table.h"

namespace dotward::hearing {
namespace {

constexpr double nan = std::numeric_limits<double>::quiet_NaN();

WindowVerdict heardWindow(double from) {
  WindowVerdict v;
  v.fromS = from;
  v.toS = from + 10;
  v.keyedS = 4.5;
  v.heard = true;
  v.snrDb = 14.2;
  v.sentAtS = 1234.5678;
  v.wpm = 13;
  v.pitchHz = 712.34;
  v.delayS = 0.314;
  return v;
}

// keyedS stays 4.5, so the window counts as keyed but missed; a test for a quiet window must set
// it to 0 itself.
WindowVerdict unheardWindow(double from) {
  WindowVerdict v = heardWindow(from);
  v.heard = false;
  v.snrDb = v.sentAtS = v.wpm = v.pitchHz = v.delayS = nan;
  return v;
}

TEST(WindowTable, RowsAreCsvWithEmptyUnknowns) {
  EXPECT_EQ(windowTableHeader(),
            "from_s,to_s,keyed_s,heard,snr_db,sent_at_s,wpm,pitch_hz,alarm,text\n");
  WindowVerdict v = heardWindow(20);
  v.text = "DE DOTWARD";
  EXPECT_EQ(windowTableRow(v), "20.000,30.000,4.500,yes,14.2,1234.568,13.00,712.3,,DE DOTWARD\n");
  WindowVerdict u = unheardWindow(30);
  u.alarm = Alarm::unheard;
  // Has all of a comma, quotes and a space at the end, each of which calls for quoting.
  u.text = "E, \"T\" ";
  EXPECT_EQ(windowTableRow(u), "30.000,40.000,4.500,no,,,,,unheard,\"E, \"\"T\"\" \"\n");
}

TEST(WindowTable, TheNewsSaysEachChangeOnce) {
  // Cuts to whole seconds, so the carrier from 52.4 must appear as t52Z, which also shows that
  // carrierFromS is used and not the window's start at 50.
  auto utc = [](double t) { return "t" + std::to_string(static_cast<int>(t)) + "Z"; };
  WindowVerdict carrier = unheardWindow(50);
  carrier.alarm = Alarm::carrier;
  carrier.carrierFromS = 52.4;
  WindowVerdict wrong = unheardWindow(60);
  wrong.alarm = Alarm::wrong;
  WindowVerdict lastUnheard = unheardWindow(20);
  lastUnheard.alarm = Alarm::unheard;
  WindowVerdict quiet = unheardWindow(40);
  quiet.keyedS = 0;
  struct Step {
    WindowVerdict v;
    const char* said;  // nullptr: nothing
  } steps[] = {
      {heardWindow(0), "heard on the air: 14 dB, 0.31 s behind"},
      {heardWindow(10), nullptr},
      {unheardWindow(10), nullptr},
      {unheardWindow(20), nullptr},
      {lastUnheard, "not heard for 3 windows (30 s)"},
      {lastUnheard, nullptr},
      {quiet, nullptr},
      {heardWindow(40), "heard on the air again: 14 dB, 0.31 s behind"},
      {carrier, "carrier while the key is up at t52Z"},
      {carrier, nullptr},
      {wrong, "something else is on the air at t60Z: not what was keyed"},
      {heardWindow(70), "heard on the air again: 14 dB, 0.31 s behind"},
  };
  HearingNews news;
  // The two plain unheard windows raise the count to 2 in silence, and the first with the alarm
  // makes it 3 and is told. Its repeat and the quiet window say nothing, and the next heard window
  // says "again" because a state was told before.
  for (const Step& s : steps) {
    SCOPED_TRACE(s.v.fromS);
    auto said = newsFor(news, s.v, utc);
    if (s.said) {
      EXPECT_EQ(said.value_or("(nothing)"), s.said);
    } else {
      // The message is evaluated only when the check fails, that is, when `said` holds a value to
      // dereference.
      EXPECT_FALSE(said) << *said;
    }
  }
}

TEST(WindowTable, MetricsAndStatus) {
  WindowVerdict v = heardWindow(0);
  std::string m = metricsText(v);
  EXPECT_NE(m.find("# TYPE dotward_monitor_heard gauge\ndotward_monitor_heard 1.000000\n"),
            std::string::npos);
  EXPECT_NE(m.find("dotward_monitor_snr_db 14.200000\n"), std::string::npos);
  EXPECT_NE(m.find("dotward_monitor_alarm{kind=\"carrier\"} 0\n"), std::string::npos);
  EXPECT_EQ(statusText(v), "heard 14 dB 0.31 s behind");
  WindowVerdict u = unheardWindow(0);
  // The same unknown that leaves a table field empty must read NaN here.
  EXPECT_NE(metricsText(u).find("dotward_monitor_snr_db NaN\n"), std::string::npos);
  u.alarm = Alarm::carrier;
  EXPECT_EQ(statusText(u), "carrier while the key is up");
  EXPECT_NE(metricsText(u).find("dotward_monitor_alarm{kind=\"carrier\"} 1\n"), std::string::npos);
}

// The hearing's table is its own (the real machine uses it); it must stay the keyer's.
TEST(HearingMorse, TheTableIsTheKeyers) {
  RunState state;
  loadMorseTable(state);
  // The printable ASCII characters without the space, 33 to 126.
  for (int c = 33; c < 127; ++c) {
    std::string one(1, static_cast<char>(c));
    // A character that maps to wordSpaceIndex is expected to have an empty pattern in the
    // hearing's table.
    int16_t index = lookupIndex(one);
    std::string keyed =
        index == wordSpaceIndex ? "" : state.morseTable[static_cast<std::size_t>(index)];
    EXPECT_EQ(std::string(patternOf(static_cast<char>(c))), keyed) << one;
  }
  EXPECT_EQ(characterOf("-.-."), 'C');
  EXPECT_EQ(characterOf("--..--"), ',');
  // Seven dots belong to no character, and the reverse lookup answers 0.
  EXPECT_EQ(characterOf("......."), 0);
}

}  // namespace
}  // namespace dotward::hearing
