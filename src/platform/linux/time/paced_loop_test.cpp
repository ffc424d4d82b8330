#include "platform/linux/time/paced_loop.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <vector>

#include "support/fake_pacing.h"
#include "support/paced_parts.h"

namespace dotward::linux_machine {
namespace {

using test::FakePacing;
using test::StampingPort;
using test::TickClock;

constexpr double iteration = timer::pacedIterationSeconds;

TEST(PacedLoop, SpinMovesTheCursorByTheModelsIterationsWithoutWaiting) {
  FakePacing pacing;
  PacedLoop loop(pacing);
  const double start = pacing.t;
  struct Case {
    float count;
    long long iterations;
  };
  // Fractions dropped, nothing below 1, NaN nothing, counts past 2^24 cut to it.
  const Case cases[] = {{1000, 1000}, {2.9f, 2}, {0.5f, 0}, {-4, 0}, {NAN, 0}, {1e30f, 16777215}};
  long long total = 0;
  for (const Case& c : cases) {
    loop.spin(c.count);
    total += c.iterations;
    EXPECT_DOUBLE_EQ(loop.cursor(), start + total * iteration) << "count " << c.count;
  }
  EXPECT_TRUE(pacing.sleeps.empty());
  EXPECT_EQ(pacing.t, start);
}

// A million passes of one iteration land exactly where one pass of a million does: the
// cursor counts iterations, so rounding never accumulates.
TEST(PacedLoop, ManySmallPassesDoNotDrift) {
  FakePacing pacing;
  PacedLoop loop(pacing);
  const double start = loop.cursor();
  for (int i = 0; i < 1000000; ++i) loop.spin(1);
  EXPECT_DOUBLE_EQ(loop.cursor(), start + 1000000 * iteration);
}

// A long wait sleeps until the stretch before the cursor and polls the clock for the
// rest; a wait shorter than the stretch only polls.
TEST(PacedLoop, SleepsThenPollsTheLastStretch) {
  FakePacing pacing;
  pacing.readCost = 1e-6;
  PacedLoop loop(pacing);
  loop.spin(100000);  // 10 ms
  const double until = loop.cursor();
  const double stretch = loop.pollStretch();
  loop.catchUp();
  ASSERT_EQ(pacing.sleeps.size(), 1u);
  EXPECT_DOUBLE_EQ(pacing.sleeps[0], until - stretch);
  EXPECT_GE(pacing.t, until);
  EXPECT_LT(pacing.t, until + 2 * pacing.readCost);
  EXPECT_GT(pacing.reads, static_cast<long>(stretch / pacing.readCost) - 2);

  loop.spin(stretch / iteration / 2);
  loop.catchUp();
  EXPECT_EQ(pacing.sleeps.size(), 1u);
  EXPECT_GE(pacing.t, loop.cursor());
}

// Sleeps that wake late widen the stretch, so that the wait still ends by polling; it
// shrinks again when they wake on time, but never below its floor.
TEST(PacedLoop, TheStretchFollowsHowLateSleepsWake) {
  FakePacing pacing;
  pacing.readCost = 1e-7;
  PacedTuning tuning;
  PacedLoop loop(pacing, tuning);
  pacing.wakeLate = 400e-6;
  for (int i = 0; i < 3; ++i) {
    loop.spin(100000);
    loop.catchUp();
  }
  EXPECT_NEAR(loop.pollStretch(), 400e-6 + tuning.pollMargin, 1e-6);
  loop.spin(100000);
  const double until = loop.cursor();
  loop.catchUp();
  EXPECT_LT(pacing.t, until + 1e-6);  // reached by polling, not overslept
  pacing.wakeLate = 0;
  for (int i = 0; i < 1000; ++i) {
    loop.spin(100000);
    loop.catchUp();
  }
  EXPECT_DOUBLE_EQ(loop.pollStretch(), tuning.shortestStretch);
  // A preemption (a wake-up later than any stretch) leaves the stretch as it was.
  pacing.wakeLate = 0.02;
  loop.spin(1000000);
  loop.catchUp();
  EXPECT_DOUBLE_EQ(loop.pollStretch(), tuning.shortestStretch);
}

// Keying through the decorated port: each write lands on the cursor, so the elements are
// exactly their iterations long, whatever the work done between them.
TEST(PacedLoop, WritesLandOnTheCursor) {
  FakePacing pacing;
  pacing.readCost = 3e-8;
  PacedLoop loop(pacing);
  StampingPort real(pacing);
  auto port = pacedPort(real, loop);
  const float counts[] = {920000, 920000, 2760000, 920000};  // 92 ms dots, a dash, a gap
  port->write(0x2FC, 1, 0);
  for (float count : counts) {
    loop.spin(count);
    pacing.t += 5e-6;  // the system's own work between elements
    port->write(0x2FC, 0, 0);
  }
  for (size_t i = 0; i < std::size(counts); ++i)
    EXPECT_NEAR(real.stamps[i + 1] - real.stamps[i], counts[i] * iteration, 1e-7) << i;
}

// A write that costs time (a CM108's control transfer, an FTDI adapter's USB request) is
// the start of its element, not its end: the edges keep their spacing whatever the write
// costs, as long as it costs less than the element; one that outlasts its element makes
// the next edge late, and the schedule goes on from there.
TEST(PacedLoop, AnElementStartsWhenItsWriteStarts) {
  struct Case {
    double cost;
    std::vector<double> spacing;  // between the write starts
  };
  for (Case c : {Case{0, {0.06, 0.06, 0.18, 0.06}}, Case{0.002, {0.06, 0.06, 0.18, 0.06}},
                 Case{0.05, {0.06, 0.06, 0.18, 0.06}}, Case{0.1, {0.1, 0.1, 0.18, 0.1}}}) {
    FakePacing pacing;
    pacing.readCost = 3e-8;
    PacedLoop loop(pacing);
    StampingPort real(pacing, c.cost);
    auto port = pacedPort(real, loop);
    const float counts[] = {600000, 600000, 1800000, 600000};  // 20 WPM: dot, gap, dash, gap
    port->write(0x2FC, 1, 0);
    for (size_t i = 0; i < std::size(counts); ++i) {
      loop.spin(counts[i]);
      port->write(0x2FC, static_cast<uint8_t>(i % 2), 0);
    }
    // After a late write the next one is timed from it.
    for (size_t i = 0; i < c.spacing.size(); ++i)
      EXPECT_NEAR(real.stamps[i + 1] - real.stamps[i], c.spacing[i], 1e-5)
          << "cost " << c.cost << ", element " << i;
  }
}

// The same on the monotonic clock, with a write that really sleeps: 3 ms writes leave
// 10 ms elements 10 ms long (they were 13 when the schedule went on from each write's end).
TEST(PacedLoop, ASlowWriteOnTheRealClockLengthensNoElement) {
  PacedLoop loop(monotonicPacing());
  StampingPort real(monotonicPacing(), 0.003);
  auto port = pacedPort(real, loop);
  port->write(0x2FC, 1, 0);
  for (int i = 0; i < 15; ++i) {
    loop.spin(100000);
    port->write(0x2FC, static_cast<uint8_t>(i % 2), 0);
  }
  std::vector<double> spacing;
  for (size_t i = 1; i < real.stamps.size(); ++i)
    spacing.push_back(real.stamps[i] - real.stamps[i - 1]);
  std::sort(spacing.begin(), spacing.end());
  // The median, which a preempted wake-up on a loaded machine does not move.
  EXPECT_NEAR(spacing[spacing.size() / 2], 0.010, 0.001);
}

// A stall (a dialog, SIGSTOP) puts the clock far past the cursor: the machine carries on
// from now, and the element after the stall keeps its full length instead of being
// swallowed by the debt.
TEST(PacedLoop, AStallNeverShortensTheNextElement) {
  struct Stall {
    const char* where;
    bool duringAction;  // the action itself blocked, or the process stopped between actions
  };
  for (Stall stall : {Stall{"between actions", false}, Stall{"inside an action", true}}) {
    FakePacing pacing;
    pacing.readCost = 3e-8;
    PacedLoop loop(pacing);
    StampingPort real(pacing);
    auto port = pacedPort(real, loop);
    port->write(0x2FC, 1, 0);
    loop.spin(920000);
    if (!stall.duringAction) pacing.t += 60;
    port->write(0x2FC, 0, 0);
    if (stall.duringAction) pacing.t += 60;  // as if the write had taken a minute
    for (int i = 0; i < 2; ++i) {
      loop.spin(920000);
      port->write(0x2FC, i == 0 ? 1 : 0, 0);
    }
    ASSERT_EQ(real.stamps.size(), 4u);
    EXPECT_GE(real.stamps[2] - real.stamps[1], 0.092 - 1e-9) << stall.where;
    EXPECT_NEAR(real.stamps[3] - real.stamps[2], 0.092, 1e-6) << stall.where;
    EXPECT_GE(loop.cursor(), pacing.t - 1e-6) << stall.where;
  }
}

// The first reading waits for the next tick, wherever in a tick the program started, so
// that calibration always starts on one; later readings do not wait.
TEST(PacedLoop, TheFirstClockReadingStartsOnATick) {
  for (double phase : {0.001, 0.02, 0.054}) {
    FakePacing pacing;
    pacing.t = 1000 * timer::tickSeconds + phase;
    pacing.readCost = 1e-6;
    PacedLoop loop(pacing);
    TickClock real(pacing);
    auto clock = pacedClock(real, loop);
    clock->timeOfDay();
    const double sinceTick = pacing.t - 1001 * timer::tickSeconds;
    EXPECT_GE(sinceTick, 0) << phase;
    EXPECT_LT(sinceTick, 1e-5) << phase;
    EXPECT_NEAR(loop.cursor(), pacing.t, 1e-5) << phase;
    const long reads = pacing.reads;
    clock->timeOfDay();
    EXPECT_LE(pacing.reads - reads, 3) << phase;
  }
}

// Calibration on a busy machine: readings the process was preempted before still count
// every block at its fixed cost, so the blocks counted in a second do not depend on the
// preemptions; a port write after a late reading does resynchronise.
TEST(PacedLoop, ALateClockReadingKeepsTheCursor) {
  FakePacing pacing;
  pacing.readCost = 1e-7;
  PacedLoop loop(pacing);
  TickClock real(pacing);
  auto clock = pacedClock(real, loop);
  const float first = clock->timeOfDay();
  int blocks = 0;
  for (; clock->timeOfDay() < first + 1; ++blocks) {
    loop.spin(1000);
    if (blocks % 100 == 99) pacing.t += 0.004;  // preempted for 4 ms
  }
  // Counted to the first reading past a second: 19 ticks, less at most the blocks of the
  // last preemption.
  EXPECT_NEAR(blocks, 19 * timer::tickSeconds / 1e-4, 45);
  StampingPort port(pacing);
  auto paced = pacedPort(port, loop);
  pacing.t += 0.5;
  paced->write(0x2FC, 1, 0);
  EXPECT_GE(loop.cursor(), pacing.t - 1e-6);
}

// A terminal whose screen writes and key polls take time on the fake clock.
struct SlowTerminal : Terminal {
  FakePacing& pacing;
  double presentCost;
  double pollCost;
  SlowTerminal(FakePacing& p, double present, double poll)
      : pacing(p), presentCost(present), pollCost(poll) {}
  void present(const Screen&) override { pacing.t += presentCost; }
  void bell() override {}
  std::string pollKey() override { return pacing.t += pollCost, ""; }
  std::optional<std::string> waitKey() override { return ""; }
  bool redirected() override { return true; }
  void discardTypeAhead() override {}
  void pauseBriefly() override {}
};

// A slow screen write between elements falls inside the wait after it.
TEST(PacedLoop, ASlowScreenWriteFallsInsideTheGapAfterIt) {
  FakePacing pacing;
  pacing.readCost = 3e-8;
  PacedLoop loop(pacing);
  StampingPort real(pacing);
  SlowTerminal slow{pacing, 0.02, 0};
  auto port = pacedPort(real, loop);
  auto terminal = pacedTerminal(slow, loop);
  port->write(0x2FC, 2, 2);
  terminal->present(Screen{});  // 20 ms, inside the 277 ms character gap
  loop.spin(2770000);
  port->write(0x2FC, 1, 2);
  EXPECT_NEAR(real.stamps[1] - real.stamps[0], 0.277, 1e-6);
}

// The echo and the key poll at the end of a character gap take their time before the
// cursor: the next element starts on it, as long as they take less than the lead.
TEST(PacedLoop, TheEchoBetweenTwoCharactersDoesNotLengthenTheGap) {
  FakePacing pacing;
  pacing.readCost = 3e-8;
  PacedLoop loop(pacing);
  StampingPort real(pacing);
  SlowTerminal slow{pacing, 200e-6, 5e-6};
  auto port = pacedPort(real, loop);
  auto terminal = pacedTerminal(slow, loop);
  port->write(0x2FC, 2, 2);  // the character gap's key-up
  loop.spin(1840000);        // 184 ms
  terminal->pollKey();
  terminal->present(Screen{});  // the next character's echo
  port->write(0x2FC, 1, 2);
  EXPECT_NEAR(real.stamps[1] - real.stamps[0], 0.184, 1e-7);
}

// Every visible action waits for the cursor: the clock reading, the tone and the blocking
// waits exactly, the screen, the bell and the key poll up to the terminal's lead before
// it; asking whether the console is redirected does not wait.
TEST(PacedLoop, EveryVisibleActionWaitsForTheCursor) {
  struct Recorder : SteppedClock, ToneGenerator, Terminal {
    Pacing& pacing;
    std::vector<double> at;
    explicit Recorder(Pacing& p) : pacing(p) {}
    void mark() { at.push_back(pacing.now()); }
    float timeOfDay() override { return mark(), static_cast<float>(at.size()); }
    float readWithNextStep(double& toStep) override { return toStep = 0, timeOfDay(); }
    Fault play(uint16_t, uint16_t) override { return mark(), Fault{}; }
    void stopAll() override { mark(); }
    void waitIdle() override { mark(); }
    void present(const Screen&) override { mark(); }
    void bell() override { mark(); }
    std::string pollKey() override { return mark(), ""; }
    std::optional<std::string> waitKey() override { return mark(), "x"; }
    bool redirected() override { return mark(), false; }
    void discardTypeAhead() override { mark(); }
    void pauseBriefly() override { mark(); }
  };
  FakePacing pacing;
  pacing.readCost = 1e-7;
  PacedLoop loop(pacing);
  Recorder real(pacing);
  auto clock = pacedClock(real, loop);
  auto tone = pacedTone(real, loop);
  auto terminal = pacedTerminal(real, loop);
  Screen screen;
  struct Action {
    std::function<void()> run;
    double lead;
  };
  const Action actions[] = {{[&] { clock->timeOfDay(); }, 0},
                            {[&] { tone->play(596, 10); }, 0},
                            {[&] { tone->stopAll(); }, 0},
                            {[&] { tone->waitIdle(); }, 0},
                            {[&] { terminal->present(screen); }, terminalLead},
                            {[&] { terminal->bell(); }, terminalLead},
                            {[&] { terminal->pollKey(); }, terminalLead},
                            {[&] { terminal->waitKey(); }, 0},
                            {[&] { terminal->pauseBriefly(); }, 0}};
  for (const Action& action : actions) {
    loop.spin(100000);
    const double until = loop.cursor();
    action.run();
    ASSERT_FALSE(real.at.empty());
    EXPECT_GE(real.at.back(), until - action.lead);
    EXPECT_LT(real.at.back(), until - action.lead + 1e-5);
  }
  loop.spin(10000);
  const long reads = pacing.reads;
  terminal->redirected();
  terminal->discardTypeAhead();
  EXPECT_EQ(pacing.reads, reads + 2);  // the recorder's own two readings, no waiting
  EXPECT_LT(real.at.back(), loop.cursor());
}

// The paced clock and port over a ticking clock, on fake time whose readings cost 0.1 µs.
struct TickRig {
  FakePacing pacing = [] {
    FakePacing p;
    p.readCost = 1e-7;
    return p;
  }();
  PacedLoop loop{pacing};
  TickClock realClock{pacing};
  StampingPort realPort{pacing};
  std::unique_ptr<Clock> clock = pacedClock(realClock, loop);
  std::unique_ptr<IoPort> port = pacedPort(realPort, loop);
};

// Only a reading after nothing but rewrites of the held byte waits for the step: readings
// with nothing between them (calibration's), with iterations between them, or after a
// write that changed the port, read the clock as it is.
TEST(PacedLoop, OnlyAHeldKeyWaitsForTheNextStep) {
  struct Case {
    const char* what;
    std::function<void(PacedLoop&, IoPort&)> between;
    bool waits;
  };
  const Case cases[] = {
      {"nothing", [](PacedLoop&, IoPort&) {}, false},
      {"the held byte again", [](PacedLoop&, IoPort& p) { p.write(0x2FC, 1, 2); }, true},
      {"the held byte twice",
       [](PacedLoop&, IoPort& p) { p.write(0x2FC, 1, 2), p.write(0x2FC, 1, 2); }, true},
      {"another byte", [](PacedLoop&, IoPort& p) { p.write(0x2FC, 2, 2); }, false},
      {"another port", [](PacedLoop&, IoPort& p) { p.write(0x3F8, 1, 2); }, false},
      {"another release byte", [](PacedLoop&, IoPort& p) { p.write(0x2FC, 1, 1); }, false},
      {"a rewrite and iterations",
       [](PacedLoop& l, IoPort& p) { p.write(0x2FC, 1, 2), l.spin(10); }, false},
  };
  for (const Case& c : cases) {
    TickRig rig;
    rig.clock->timeOfDay();
    rig.port->write(0x2FC, 1, 2);
    const float first = rig.clock->timeOfDay();
    c.between(rig.loop, *rig.port);
    const double before = rig.pacing.t;
    const float second = rig.clock->timeOfDay();
    if (c.waits) {
      EXPECT_NE(second, first) << c.what;
      EXPECT_GT(rig.pacing.t - before, timer::tickSeconds - 1e-3) << c.what;
    } else {
      EXPECT_EQ(second, first) << c.what;
      EXPECT_LT(rig.pacing.t - before, 1e-5) << c.what;
    }
  }
}

// A clock set back during the wait does not end it early: the reading must change, and
// then it comes back at once. One set forward ends it at once.
TEST(PacedLoop, TheWaitForTheStepFollowsAClockThatIsSet) {
  for (double shift : {-0.3, 5.0}) {
    TickRig rig;
    rig.clock->timeOfDay();
    rig.port->write(0x2FC, 1, 2);
    const float first = rig.clock->timeOfDay();
    rig.port->write(0x2FC, 1, 2);
    rig.realClock.shift = shift;
    const double before = rig.pacing.t;
    const float second = rig.clock->timeOfDay();
    EXPECT_NE(second, first) << shift;
    EXPECT_LT(rig.pacing.t - before, timer::tickSeconds + 1e-3) << shift;
    if (shift > 0) {
      EXPECT_LT(rig.pacing.t - before, 1e-5);
    }
  }
}

}  // namespace
}  // namespace dotward::linux_machine
