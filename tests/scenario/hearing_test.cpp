// A beacon that hears itself on the simulated machine: its own port keying on the air
// (noise, delay, a receiver's pitch), heard by the listener in virtual time; the window
// table, the metrics, the journal's news and the status line as an operator reads them.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "hearing/synth.h"
#include "support/heard_beacon.h"

namespace dotward::test {
namespace {

// A cycle longer than the delay searched, so that its repetition cannot pass for a delay.
const std::string portBeacon = configWith(" VVV DE DOTWARD BEACON TEST", "0,800,20,5,764,1,2,0,0");

int count(const std::vector<std::string>& lines, const std::string& start) {
  int n = 0;
  for (const auto& l : lines) n += l.rfind(start, 0) == 0;
  return n;
}

std::vector<hearing::WindowVerdict> keyed(const HeardBeacon& b) {
  std::vector<hearing::WindowVerdict> out;
  for (const auto& v : b.verdicts())
    if (v.keyedS > 0.5) out.push_back(v);
  return out;
}

// Heard through noise and a receiver's own pitch and delay: every keyed window heard with
// the chain's delay, the table and the metrics written, the status line saying so.
TEST(HearingBeacon, ItsOwnKeyingIsHeardWithTheChainsDelay) {
  Scenario s(portBeacon);
  sim::SimAir air;
  air.pitchHz = 650;
  air.delayS = 0.31;
  air.snrDb = 0;
  HeardBeacon b(s, air);
  s.run(45);
  const auto windows = keyed(b);
  ASSERT_GE(windows.size(), 4u);
  for (const auto& v : windows) {
    SCOPED_TRACE(v.fromS);
    EXPECT_TRUE(v.heard);
    EXPECT_EQ(v.alarm, hearing::Alarm::none);
    EXPECT_NEAR(v.delayS, 0.31, 0.005);
    EXPECT_NEAR(v.pitchHz, 650, 5);
    EXPECT_NEAR(v.wpm, 20, 1);
  }
  EXPECT_EQ(b.files.table.rfind(hearing::windowTableHeader(), 0), 0u);
  EXPECT_EQ(b.files.metricsWrites, static_cast<int>(b.verdicts().size()));
  EXPECT_EQ(b.files.metrics, hearing::metricsText(b.verdicts().back()));
  // The status line's verdict part follows each window.
  std::string said;
  for (const auto& note : s.sim->supervisor.notes)
    if (note.text.find("heard") != std::string::npos) said = note.text;
  EXPECT_EQ(said, hearing::statusText(b.verdicts().back()));
  EXPECT_EQ(count(b.news(), "not heard"), 0);
}

// Off the air: after `unheard` keyed windows the alarm, said once in the journal; the
// keyer keys on.
TEST(HearingBeacon, OffTheAirTheAlarmIsSaidOnceAndTheKeyerKeysOn) {
  Scenario s(portBeacon);
  sim::SimAir air;
  air.onTheAir = false;
  listening::ListenerSetup setup;
  setup.hearing.unheardWindows = 3;
  HeardBeacon b(s, air, setup);
  s.run(45);
  const auto windows = keyed(b);
  ASSERT_GE(windows.size(), 4u);
  for (const auto& v : windows) EXPECT_FALSE(v.heard);
  EXPECT_EQ(windows[1].alarm, hearing::Alarm::none);
  EXPECT_EQ(windows[2].alarm, hearing::Alarm::unheard);
  EXPECT_EQ(count(b.news(), "not heard for 3 windows"), 1) << ::testing::PrintToString(b.news());
  EXPECT_GT(s.sim->port.writes.back().time, 40);
}

// A relay welded shut: a tone on the air while the key is up. With carrier = say it is
// told with its time and the keyer keys on; with carrier = stop the key is released and
// the keyer ends with a status of its own.
TEST(HearingBeacon, ACarrierWhileTheKeyIsUpIsToldOrStopsTheKeyer) {
  for (const bool stop : {false, true}) {
    SCOPED_TRACE(stop ? "stop" : "say");
    Scenario s(portBeacon);
    sim::SimAir air;
    air.carriers = {{24, 40}};
    listening::ListenerSetup setup;
    setup.carrierStop = stop;
    HeardBeacon b(s, air, setup);
    const int status = s.run(45);
    int carriers = 0;
    for (const auto& v : b.verdicts()) carriers += v.alarm == hearing::Alarm::carrier;
    ASSERT_GE(carriers, 1);
    ASSERT_EQ(count(b.news(), "carrier while the key is up at 12:00:2"), 1)
        << ::testing::PrintToString(b.news());
    if (!stop) {
      EXPECT_EQ(status, -1);
      EXPECT_GT(s.sim->port.writes.back().time, 40);
      EXPECT_TRUE(b.stops.empty());
      continue;
    }
    EXPECT_EQ(status, carrierStopStatus);
    ASSERT_EQ(b.stops.size(), 1u);
    EXPECT_EQ(s.sim->port.writes.back().byte, 2);  // the key-up value
    EXPECT_LT(s.sim->port.writes.back().time, 40);
  }
}

// Another station's text on the air at a good signal: "wrong", never heard.
TEST(HearingBeacon, AnotherTextOnTheAirIsWrongNeverHeard) {
  Scenario s(portBeacon);
  sim::SimAir air;
  air.snrDb = 10;
  for (const auto& e : hearing::keyText("  CQ CQ DE XX9XYZ XX9XYZ K  CQ CQ DE XX9XYZ K", 20, 1.5))
    air.otherKeying.push_back({e.atS, e.down});
  HeardBeacon b(s, air);
  s.run(40);
  const auto windows = keyed(b);
  ASSERT_GE(windows.size(), 2u);
  int wrong = 0;
  for (const auto& v : windows) {
    EXPECT_FALSE(v.heard) << v.fromS;
    wrong += v.alarm == hearing::Alarm::wrong;
  }
  EXPECT_GE(wrong, 1);
}

// A receiver unplugged: said once, heard as silence, and the keying goes on.
TEST(HearingBeacon, AnInputThatGoesAwayIsSaidOnceAndTheKeyerKeysOn) {
  Scenario s(portBeacon);
  HeardBeacon b(s, sim::SimAir{});
  s.sim->world.watch = [&b, &s] {
    b.audio.unplugged = s.world().now >= 15;
    b.catchUp();
  };
  s.run(50);
  EXPECT_EQ(count(b.news(), "sim receiver: unplugged; the keying goes on"), 1)
      << ::testing::PrintToString(b.news());
  EXPECT_GT(s.sim->port.writes.back().time, 45);
  bool unheardAfter = false;
  for (const auto& v : keyed(b)) unheardAfter = unheardAfter || (v.fromS > 20 && !v.heard);
  EXPECT_TRUE(unheardAfter);
}

}  // namespace
}  // namespace dotward::test
