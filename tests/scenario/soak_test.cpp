// Thirty days of unattended beacon cycles on the simulated machine, with the operator's
// everyday commands typed every few hours: the heap stays flat, every record keeps its
// size, and the last cycle keys exactly like the first.
#include <gtest/gtest.h>
#include <malloc.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "platform/timer.h"
#include "support/scenario.h"

#if defined(__SANITIZE_ADDRESS__)
#define DOTWARD_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define DOTWARD_ASAN 1
#endif
#endif
#ifdef DOTWARD_ASAN
// The sanitizer's own count (its allocator replaces malloc's, so mallinfo2 sees nothing);
// declared here because not every compiler ships the header.
extern "C" std::size_t __sanitizer_get_current_allocated_bytes();
#endif

namespace dotward::test {
namespace {

// Bytes in use on the heap right now.
long long heapInUse() {
#ifdef DOTWARD_ASAN
  return static_cast<long long>(__sanitizer_get_current_allocated_bytes());
#else
  return static_cast<long long>(mallinfo2().uordblks);
#endif
}

constexpr double hour = 3600, day = 24 * hour;
constexpr int days = 30;
constexpr uint16_t sidetone = 1193180 / 800;
// A 100 s dash is 1820 ticks, 40040 steps of the generator: 60060 timer periods.
constexpr uint16_t longDashPeriods = 60060;

// The identifier switches to SLOW inside and back to FAST at its end, so every cycle
// meets both markers and the word space that a marker at the end of a text keys.
const std::string beacon = "\" T<E>\",1,800,13,5,764,1,2,1,100\r\n";

// What the operator types every four hours, in turn, starting at hour 4. Every dialog is answered
// so that the settings end as they began; the tone is inaudible between X and A.
const char* const commands[] = {"C13,5\r", "F800\r", "X", "A", "Dy\r100\r", "Sn\r"};

struct CycleTone {
  uint16_t divisor;
  uint16_t periods;
  double offset;  // start, from the start of the cycle
};

// The last whole cycle in the timeline: the tones after one long dash up to and including
// the next.
std::vector<CycleTone> lastCycle(const std::vector<sim::ToneEvent>& timeline) {
  std::vector<std::size_t> dashes;
  for (std::size_t i = 0; i < timeline.size(); ++i)
    if (timeline[i].divisor == sidetone && timeline[i].periods == longDashPeriods)
      dashes.push_back(i);
  std::vector<CycleTone> out;
  if (dashes.size() < 2) return out;
  const std::size_t from = dashes[dashes.size() - 2] + 1, to = dashes.back();
  for (std::size_t i = from; i <= to; ++i)
    out.push_back(
        {timeline[i].divisor, timeline[i].periods, timeline[i].start - timeline[from].start});
  return out;
}

// Sizes that must not grow with the number of cycles.
struct Sample {
  long long heap;
  std::size_t message, currentText, screenStream, keysLeft, timeline, writes, shown;
};

Sample sample(Scenario& s) {
  return {heapInUse(),
          s.keyer->state.message.size(),
          s.keyer->state.currentText.size(),
          s.keyer->console.screen.stream.size(),
          s.terminal().keys.size(),
          s.sim->tone.timeline.size(),
          s.sim->port.writes.size(),
          s.terminal().stream.size()};
}

TEST(Soak, ThirtyDaysOfCyclesStayFlatAndKeyTheSame) {
  Scenario s(beacon);
  // Bounded logs, at their full size from the start, so that the heap shows the system.
  constexpr std::size_t keep = 2048, keepShown = 16 * 1024;
  s.sim->tone.keep = keep;
  s.sim->port.keep = keep;
  s.sim->supervisor.keep = 0;  // its lines are heap strings: none kept, none to count
  s.terminal().keep = keepShown;
  s.sim->tone.timeline.reserve(2 * keep);
  s.terminal().stream.reserve(2 * keepShown + 4096);

  // Every four hours: a look at the run once a day, then the next command, typed then so
  // that the queue of scripted keys stays empty.
  std::vector<Sample> daily;
  daily.reserve(days);
  std::vector<CycleTone> dayOneCycle;
  int slot = 0;
  constexpr int slots = days * 6;
  s.world().watchEvery = 4 * hour;
  s.world().watch = [&] {
    if (slot % 6 == 5) {
      if (daily.empty()) dayOneCycle = lastCycle(s.sim->tone.timeline);
      daily.push_back(sample(s));
    }
    if (slot < slots) s.terminal().type(commands[slot++ % std::size(commands)]);
  };
  // Three hours more after the last command, so that the echo fills rows below it.
  constexpr double runFor = days * day + 3 * hour;
  s.run(runFor);
  s.world().watch = nullptr;
  EXPECT_EQ(s.endReason, "virtual time passed the bound") << "the run ended by itself";
  EXPECT_EQ(s.exitStatus, -1);
  EXPECT_TRUE(s.terminal().keys.empty()) << "every command was read";
  EXPECT_EQ(slot, slots) << "every command was typed";
  ASSERT_EQ(daily.size(), static_cast<std::size_t>(days));

  // The last cycle keys like those of the first day, tone for tone and period for period.
  const std::vector<CycleTone> finalCycle = lastCycle(s.sim->tone.timeline);
  ASSERT_GT(dayOneCycle.size(), 10u);
  ASSERT_EQ(finalCycle.size(), dayOneCycle.size());
  for (std::size_t i = 0; i < dayOneCycle.size(); ++i) {
    EXPECT_EQ(finalCycle[i].divisor, dayOneCycle[i].divisor) << "tone " << i;
    EXPECT_EQ(finalCycle[i].periods, dayOneCycle[i].periods) << "tone " << i;
    EXPECT_NEAR(finalCycle[i].offset, dayOneCycle[i].offset, 1e-6) << "tone " << i;
    if (i > 0) {
      const double end =
          finalCycle[i - 1].offset + finalCycle[i - 1].periods * timer::periodSeconds;
      EXPECT_NEAR(finalCycle[i].offset, end, 1e-6) << "gap before tone " << i;
    }
  }
  long long periods = 0;
  for (const auto& t : dayOneCycle) periods += t.periods;
  const double cycleSeconds = static_cast<double>(periods) * timer::periodSeconds;
  const long long tones = s.sim->tone.dropped + static_cast<long long>(s.sim->tone.timeline.size());
  const auto cycles = static_cast<long long>(tones / static_cast<long long>(dayOneCycle.size()));
  // Every cycle ran: only the dialogs' few moments are missing from the run.
  EXPECT_NEAR(static_cast<double>(cycles), runFor / cycleSeconds, runFor / cycleSeconds * 1e-3);
  EXPECT_TRUE(s.sim->port.writes.empty());

  // Nothing grows from one day to the next: no record, text or log, and not the heap.
  const Sample& first = daily.front();
  for (std::size_t d = 1; d < daily.size(); ++d) {
    const Sample& now = daily[d];
    SCOPED_TRACE("day " + std::to_string(d + 1));
    EXPECT_LE(now.heap, first.heap + 4 * 1024) << "heap on day 1: " << first.heap;
    EXPECT_EQ(now.message, 0u);
    EXPECT_LE(now.currentText, 5u);
    EXPECT_LE(now.screenStream, 2u * Screen::columns);
    EXPECT_LE(now.timeline, 2 * keep);
    EXPECT_EQ(now.keysLeft, 0u);
    EXPECT_LE(now.shown, 2 * keepShown + 4096);
  }
  RecordProperty("cycles", std::to_string(cycles));
  RecordProperty("heap_day1", std::to_string(first.heap));
  RecordProperty("heap_day30", std::to_string(daily.back().heap));

  // The screen still shows the echo, the cycle's three characters over and over.
  const auto rows = s.rows();
  const std::string& echo = rows[Screen::rows - 2];
  ASSERT_EQ(echo.size(), 80u) << echo;
  const std::string phase = echo.substr(0, 3);
  EXPECT_TRUE(phase == " TE" || phase == "TE " || phase == "E T") << echo;
  for (std::size_t i = 3; i < echo.size(); ++i) EXPECT_EQ(echo[i], echo[i % 3]) << echo;
}

}  // namespace
}  // namespace dotward::test
