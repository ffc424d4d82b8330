// The cycle on UTC time slots, on the simulated machine's wall clock: cycles start on
// slot starts to the nanosecond, the key stays up between, and the clock's steps and
// synchronisation move or hold the slots.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "support/scenario.h"

namespace dotward::test {
namespace {

// The wall clock starts at 12:00:00Z; these are seconds since that day's midnight.
constexpr double noon = 12 * 3600.0;

// Port keying of " E" at 13 WPM: a cycle of about 1.2 s (a word space, a dot and gaps).
const std::string portConfig = configWith(" E", "0,800,13,5,764,1,2,0,0");

SlotSchedule schedule(int period, int offset = 0, bool requireSync = true) {
  SlotSchedule s;
  s.period = period;
  s.offset = offset;
  s.requireSync = requireSync;
  return s;
}

// Seconds since the first day's midnight on the wall clock at virtual time t, before any
// step.
double wallAt(double t) { return noon + t; }

// The virtual times at which cycles started: every slot start is asked for the clock's
// synchronisation, and with a fit clock a cycle starts there.
std::vector<double> cycleStarts(const Scenario& s) { return s.sim->slotClock.syncAsked; }

// The first port write at or after virtual time t.
double firstWriteFrom(const Scenario& s, double t) {
  const auto& writes = s.sim->port.writes;
  const auto at = std::lower_bound(writes.begin(), writes.end(), t,
                                   [](const sim::PortWrite& w, double t) { return w.time < t; });
  return at == writes.end() ? -1 : at->time;
}

TEST(Slots, SlotsAcrossMidnightStartEveryCycleOnItsSlot) {
  // 7 s does not divide a day: the day's last slot (23:59:57) is cut to 6 s, and the next
  // day starts again at 00:00:03. Two hours from 23:00:00Z.
  Scenario s(portConfig);
  s.sim->keepSlots(schedule(7, 3));
  const double start = 23 * 3600.0;
  s.sim->slotClock.utcAtStart += static_cast<int64_t>((start - noon) * 1e9);
  s.run(2 * 3600);
  const auto wall = [&](double t) { return start + t; };
  const std::vector<double> starts = cycleStarts(s);
  ASSERT_GT(starts.size(), 1000u);
  std::vector<double> expected;
  for (double day : {0.0, 86400.0})
    for (double at = day + 3; at < day + 86400; at += 7)
      if (at >= wall(starts.front()) - 1e-6 && at <= wall(starts.back()) + 1e-6)
        expected.push_back(at);
  ASSERT_EQ(starts.size(), expected.size());
  for (std::size_t i = 0; i < starts.size(); ++i)
    ASSERT_NEAR(wall(starts[i]), expected[i], 1e-6) << i;
  const auto midnight =
      std::find_if(expected.begin(), expected.end(), [](double at) { return at > 86400; });
  ASSERT_NE(midnight, expected.end());
  EXPECT_DOUBLE_EQ(*(midnight - 1), 86397);
  EXPECT_DOUBLE_EQ(*midnight, 86403);
  // Every cycle's first write at its slot start, and none outside the cycle's 1.5 s.
  for (double at : starts) EXPECT_NEAR(firstWriteFrom(s, at), at, 1e-9);
  for (const auto& w : s.sim->port.writes) {
    const double intoDay = std::fmod(wall(w.time), 86400.0);
    const double intoSlot = intoDay < 3 ? intoDay + 86400 - 86397 : std::fmod(intoDay - 3, 7.0);
    EXPECT_LT(intoSlot, 1.5) << w.time;
  }
  EXPECT_EQ(s.sim->slotClock.notices, std::vector<std::string>{"waiting for slot at 23:00:06Z"});
  // The service manager's status says each wait, the log only the first.
  const auto& notes = s.sim->supervisor.notes;
  const auto waits = std::count_if(notes.begin(), notes.end(), [](const sim::SupervisorNote& n) {
    return n.text.rfind("waiting for slot at ", 0) == 0;
  });
  EXPECT_GE(static_cast<std::size_t>(waits), starts.size());  // and the run ends in one
  EXPECT_NE(std::find_if(notes.begin(), notes.end(),
                         [](const sim::SupervisorNote& n) {
                           return n.text == "waiting for slot at 00:00:03Z";
                         }),
            notes.end());
}

TEST(Slots, OnTheSpeakerEachCycleWithItsLongDashStartsAtItsSlotAndTheTimelineRestsBetween) {
  // " E" and a long dash of 1 s: about 2.4 s of tones, slots every 5 s.
  Scenario s(configWith(" E", "1,800,13,5,764,1,2,1,1"));
  s.sim->keepSlots(schedule(5));
  s.run(40);
  const std::vector<double> starts = cycleStarts(s);
  ASSERT_GE(starts.size(), 6u);
  const auto& timeline = s.sim->tone.timeline;
  std::size_t next = 0;
  for (const auto& tone : timeline) {
    const double intoSlot = std::fmod(wallAt(tone.start) + 1e-9, 5.0);
    EXPECT_LT(intoSlot, 3) << tone.start;
    if (next < starts.size() && tone.start >= starts[next] - 1e-9) {
      EXPECT_NEAR(tone.start, starts[next], 1e-9) << next;  // the word space, at the slot
      ++next;
    }
  }
  EXPECT_EQ(next, starts.size());
  EXPECT_TRUE(s.sim->port.writes.empty());
}

// A speaker heard 300 ms after its tones are handed (a sound card's queue) is handed each
// cycle's first sound (the word space) that much before the slot start, so that it is
// heard at the start; the port's keying is not moved.
TEST(Slots, ASpeakerHeardLaterIsHandedItsFirstSoundEarlyByAsMuch) {
  struct Case {
    int output;    // speakerOutput
    double early;  // how long before its slot each cycle starts
  };
  for (Case c : {Case{1, 0.3}, Case{0, 0}}) {
    Scenario s(configWith(" E", std::to_string(c.output) + ",800,13,5,764,1,2,0,0"));
    s.sim->keepSlots(schedule(5));
    s.sim->tone.heardLater = 0.3;
    s.run(30);
    const std::vector<double> starts = cycleStarts(s);
    ASSERT_GE(starts.size(), 4u) << c.output;
    const auto& timeline = s.sim->tone.timeline;
    for (double start : starts) {
      EXPECT_NEAR(std::remainder(wallAt(start) + c.early, 5.0), 0, 1e-6) << c.output;
      const auto tone = std::find_if(timeline.begin(), timeline.end(),
                                     [&](const auto& t) { return t.start >= start - 1e-9; });
      const double first =
          c.output != 0 ? (tone != timeline.end() ? tone->start : -1) : firstWriteFrom(s, start);
      EXPECT_NEAR(first, start, 1e-9) << c.output;
    }
  }
}

TEST(Slots, AStepOfTheClockDuringAWaitAimsItAgain) {
  struct Case {
    const char* name;
    double step;  // seconds, at wall 12:00:25 (in the wait for 12:00:30)
    std::vector<double>
        cycles;  // wall seconds after noon at which cycles start, by the clock after the step
  };
  const Case cases[] = {
      {"back 8 s: the slot at :20 again", -8, {10, 20, 20, 30}},
      {"forward 3 s: still :30", 3, {10, 20, 30, 40}},
      {"forward 9 s, past :30: the next is :40", 9, {10, 20, 40, 50}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Scenario s(portConfig);
    s.sim->keepSlots(schedule(10));
    s.sim->slotClock.events.push_back({25, c.step, std::nullopt});
    s.run(25 + 30 - c.step);
    std::vector<double> wall;
    for (double t : cycleStarts(s)) wall.push_back(t < 25 ? t : t + c.step);
    ASSERT_GE(wall.size(), c.cycles.size());
    for (std::size_t i = 0; i < c.cycles.size(); ++i) EXPECT_NEAR(wall[i], c.cycles[i], 1e-6) << i;
    // No write between the step and the next slot start.
    const double next = c.cycles[2] - c.step;
    EXPECT_NEAR(firstWriteFrom(s, 25), next, 1e-6);
  }
}

TEST(Slots, AnUnfitClockSkipsSlotsUntilItIsFitThenSaysSoOnce) {
  struct Case {
    const char* name;
    ClockSync unfit;
    const char* skipping;
  };
  const Case cases[] = {
      {"unsynchronised",
       {false, 0},
       "clock not synchronised: skipping every slot until it is synchronised"},
      {"error too large",
       {true, 0.25},
       "clock estimated error 250.0 ms exceeds max_error_ms 100: skipping every slot until it is "
       "synchronised"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Scenario s(portConfig);
    s.sim->keepSlots(schedule(10));
    s.sim->slotClock.kernel = c.unfit;
    s.sim->slotClock.events.push_back({34, 0, ClockSync{true, 0.002}});
    s.sim->slotClock.events.push_back({56, 0, c.unfit});
    s.sim->slotClock.events.push_back({72, 0, ClockSync{true, 0.002}});
    s.run(95);
    // Nothing keyed while unfit; the first cycle at the first slot after each recovery.
    ASSERT_FALSE(s.sim->port.writes.empty());
    EXPECT_NEAR(s.sim->port.writes.front().time, 40, 1e-6);
    for (const auto& w : s.sim->port.writes) EXPECT_FALSE(w.time > 56 && w.time < 80) << w.time;
    EXPECT_NEAR(firstWriteFrom(s, 56), 80, 1e-6);
    const std::vector<std::string> notices = {
        "waiting for slot at 12:00:10Z", c.skipping,
        "clock synchronised, estimated error 2.0 ms: keying again from the slot at 12:00:40Z",
        c.skipping,
        "clock synchronised, estimated error 2.0 ms: keying again from the slot at 12:01:20Z"};
    EXPECT_EQ(s.sim->slotClock.notices, notices);
  }
}

TEST(Slots, WithoutRequireSyncAnUnsynchronisedClockStillKeysAndIsNeverAsked) {
  Scenario s(portConfig);
  s.sim->keepSlots(schedule(10, 5, false));
  s.sim->slotClock.kernel = ClockSync{false, 0};
  s.run(40);
  EXPECT_TRUE(s.sim->slotClock.syncAsked.empty());
  EXPECT_NEAR(s.sim->port.writes.front().time, 5, 1e-6);
  EXPECT_NEAR(firstWriteFrom(s, 6), 15, 1e-6);
}

TEST(Slots, ACycleLongerThanItsSlotEndsWholeThenWaitsForTheNextSlot) {
  // " PARIS PARIS" at 13 WPM lasts about 9 s; slots every 2 s.
  Scenario s(configWith(" PARIS PARIS", "0,800,13,5,764,1,2,0,0"));
  s.sim->keepSlots(schedule(2));
  s.run(60);
  const std::vector<double> starts = cycleStarts(s);
  ASSERT_GE(starts.size(), 4u);
  const auto& writes = s.sim->port.writes;
  for (std::size_t i = 0; i < starts.size(); ++i) {
    EXPECT_NEAR(std::fmod(wallAt(starts[i]), 2.0), 0, 1e-6) << i;
    if (i == 0) continue;
    // The cycle before ended whole (its last write before this start), and this one began
    // at the first slot start after it.
    double lastBefore = 0;
    for (const auto& w : writes)
      if (w.time < starts[i]) lastBefore = w.time;
    EXPECT_GT(starts[i] - starts[i - 1], 8);
    EXPECT_LT(starts[i] - lastBefore, 2 + 0.2) << i;
  }
  ASSERT_EQ(s.sim->slotClock.notices.size(), 2u);
  EXPECT_NE(s.sim->slotClock.notices[1].find("longer than its slot of 2 s"), std::string::npos)
      << s.sim->slotClock.notices[1];
  EXPECT_NE(s.screenText().find(" PARIS PARIS PARIS PARIS"), std::string::npos);
}

// Each cycle's end is told to the slot clock once, before its slot wait; a device the
// machine loses while it waits for a slot ends the run with "Device unavailable" (status
// 2) at once, not at the next slot.
TEST(Slots, TheCycleEndIsToldAtItsLastKeyUpAndALostDeviceEndsTheWait) {
  Scenario s(portConfig);
  s.sim->keepSlots(schedule(10, 0, false));
  s.sim->slotClock.lostFrom = 25.3;
  s.sim->slotClock.lost =
      Fault{FaultKind::deviceUnavailable, "PTT line: cm108 /dev/hidraw0:3", 19, "No such device"};
  s.terminal().isRedirected = true;
  EXPECT_EQ(s.run(60), fatalErrorStatus);
  EXPECT_EQ(s.exitCause, "PTT line: cm108 /dev/hidraw0:3: No such device");
  // The cycles of the slots at 10 s and 20 s.
  const std::vector<double>& ended = s.sim->slotClock.cyclesEnded;
  ASSERT_EQ(ended.size(), 2u);
  for (double at : ended) {
    double lastWrite = 0;
    for (const auto& w : s.sim->port.writes)
      if (w.time <= at) lastWrite = w.time;
    // After the cycle's last key-up and the gap the simulated loop spins after it.
    EXPECT_GT(at, lastWrite);
    EXPECT_LT(at - lastWrite, 0.3);
  }
  EXPECT_NE(s.terminal().stream.find("Device unavailable in module TRANSMIT"), std::string::npos)
      << s.terminal().stream;
  EXPECT_NEAR(s.sim->world.now, 25.3, 1e-6);
}

TEST(Slots, CommandKeysAreTakenWhileWaiting) {
  // The cycle of 12:00:10 ends before :12; the keys come during the wait for :20.
  {
    SCOPED_TRACE("Q answered yes ends the keyer at once");
    Scenario s(portConfig);
    s.sim->keepSlots(schedule(10));
    s.terminal().type("q", 14.5);
    s.terminal().type("y\r", 15);
    EXPECT_EQ(s.run(60), 0);
    EXPECT_NEAR(s.world().now, 15, 1e-6);
    EXPECT_NE(s.screenText().find("Quit and exit to DOS? (Y for yes)? y"), std::string::npos);
  }
  {
    SCOPED_TRACE("Q answered no: the wait goes on to its slot");
    Scenario s(portConfig);
    s.sim->keepSlots(schedule(10));
    s.terminal().type("q", 14.5);
    s.terminal().type("n\r", 15);
    s.run(35);
    EXPECT_NEAR(firstWriteFrom(s, 12), 20, 1e-6);
  }
  {
    SCOPED_TRACE("a dialog open at the slot start leaves the slot out");
    Scenario s(portConfig);
    s.sim->keepSlots(schedule(10));
    s.terminal().type("q", 19.5);
    s.terminal().type("n\r", 21);
    s.run(35);
    EXPECT_NEAR(firstWriteFrom(s, 12), 30, 1e-6);
  }
  {
    SCOPED_TRACE("I: a new identifier, the main screen drawn again, sent at the next slot");
    Scenario s(portConfig);
    s.sim->keepSlots(schedule(10));
    s.terminal().type("i", 14.5);
    s.terminal().type("T\r\r", 15);
    s.run(35);
    EXPECT_NEAR(firstWriteFrom(s, 12), 20, 1e-6);
    EXPECT_EQ(s.keyer->settings.identifier, " T");
  }
}

}  // namespace
}  // namespace dotward::test
