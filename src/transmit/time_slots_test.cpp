/*
 * Pins down the slot arithmetic to the nanosecond and the texts built from slot times, schedules
 * and clock state. Expected starts are first tabulated around awkward instants, then a whole day
 * is walked slot by slot to show that none is lost or repeated. Instants are nanoseconds since the
 * 1970 epoch, while periods and offsets are whole seconds.
 */
#include "transmit/time_slots.h"

#include <gtest/gtest.h>

namespace dotward {
namespace {

constexpr int64_t second = nanosecondsPerSecond;
// 2026-12-26 00:00:00Z.
constexpr int64_t dayStart = 20813 * secondsPerDay * second;

// Fields not set here keep their defaults; the text checks below rely on these being a required
// synchronisation and a 100 ms error limit.
SlotSchedule every(int period, int offset = 0) {
  SlotSchedule s;
  s.period = period;
  s.offset = offset;
  return s;
}

// Numbering restarts at each midnight, so a period that doesn't divide 86400 leaves a short last
// slot. With 7/3 the last start is 3 + 7 * 12342 = 86397, and the next is 86403, not 86404.
TEST(TimeSlots, TheNextSlotStartCountsFromMidnightUtcEachDay) {
  struct Case {
    int period, offset;
    int64_t at;        // ns after dayStart
    int64_t expected;  // ns after dayStart
  } cases[] = {
      {10, 0, 0, 0},            // a slot start is its own next
      {10, 0, 1, 10 * second},  // a nanosecond later: the next
      {10, 0, 45'250 * second + 3, 45'260 * second},
      {30, 10, 0, 10 * second},  // before the day's first slot
      {30, 10, 10 * second + 1, 40 * second},
      {7, 3, 86397 * second, 86397 * second},      // the day's last slot, cut to 6 s
      {7, 3, 86397 * second + 1, 86403 * second},  // then the next day's first
      {7, 0, 86398 * second, 86400 * second},
      {86400, 3600, 3601 * second, 86400 * second + 3600 * second},
      {86400, 0, 1, 86400 * second},
      {1, 0, 999'999'999, second},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.period) + "/" + std::to_string(c.offset) + " at " +
                 std::to_string(c.at));
    EXPECT_EQ(nextSlotStart(every(c.period, c.offset), dayStart + c.at) - dayStart, c.expected);
  }
}

TEST(TimeSlots, ADayHoldsEverySlotOnceWhateverThePeriod) {
  for (auto [period, offset] :
       {std::pair{1, 0}, {7, 3}, {10, 0}, {13, 12}, {180, 50}, {86400, 0}}) {
    SCOPED_TRACE(std::to_string(period) + "/" + std::to_string(offset));
    const SlotSchedule s = every(period, offset);
    int64_t slot = nextSlotStart(s, dayStart);
    EXPECT_EQ(slot, dayStart + offset * second);
    long count = 0;
    // A slot start is its own next, so without the extra nanosecond the walk would stay on the
    // first slot forever.
    for (; slot < dayStart + secondsPerDay * second; slot = nextSlotStart(s, slot + 1)) {
      EXPECT_EQ((slot - dayStart) / second % period, offset);
      ++count;
    }
    // The quotient rounded up: for 7/3, (86397 + 6) / 7 gives 12343 slots.
    EXPECT_EQ(count, (86400 - offset + period - 1) / period);
    EXPECT_EQ(slot, dayStart + (secondsPerDay + offset) * second);
  }
}

TEST(TimeSlots, Texts) {
  const int64_t at = dayStart + (12 * 3600 + 34 * 60 + 50) * second + 999'999'999;
  EXPECT_EQ(utcTimeText(at), "12:34:50Z");
  EXPECT_EQ(utcDateTimeText(at), "2026-12-26 12:34:50Z");
  EXPECT_EQ(utcDateTimeText(0), "1970-01-01 00:00:00Z");
  // Times before the epoch must round down; truncating towards zero would show 1970-01-01
  // 00:00:00Z.
  EXPECT_EQ(utcDateTimeText(-1), "1969-12-31 23:59:59Z");
  EXPECT_EQ(slotWaitText(at), "waiting for slot at 12:34:50Z");
  SlotSchedule s = every(30, 10);
  EXPECT_EQ(scheduleText(s),
            "every 30 s from 00:00 UTC, offset 10 s, only on a synchronised clock (estimated "
            "error at most 100 ms)");
  // The error is in seconds and the limit is inclusive: 0.1 s is exactly 100 ms and still fits.
  EXPECT_EQ(clockUnfit(s, {true, 0.1}), "");
  EXPECT_EQ(clockUnfit(s, {true, 0.1001}), "estimated error 100.1 ms exceeds max_error_ms 100");
  EXPECT_EQ(clockUnfit(s, {false, 0}), "not synchronised");
  EXPECT_EQ(syncText({true, 0.0003}), "synchronised, estimated error 0.3 ms");
  s.requireSync = false;
  EXPECT_EQ(clockUnfit(s, {false, 0}), "");
  EXPECT_EQ(scheduleText(s),
            "every 30 s from 00:00 UTC, offset 10 s, whatever the clock's synchronisation");
}

}  // namespace
}  // namespace dotward
