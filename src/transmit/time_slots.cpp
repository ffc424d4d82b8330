/*
 * Finds slot starts on the UTC clock in whole nanoseconds and words times, clock state and
 * schedule for the operator. The search works inside one day: the instant is split into its day's
 * start and the time since then, and a start that would fall past midnight moves to the next day's
 * offset. The functions keep no state, so each answer depends on the arguments alone.
 */
#include "transmit/time_slots.h"

#include <chrono>
#include <cstdio>

namespace dotward {

namespace {

constexpr int64_t day = secondsPerDay * nanosecondsPerSecond;

// Floor division, so that instants before 1970 fall on their own day.
int64_t floorDiv(int64_t a, int64_t b) { return a / b - ((a % b != 0) && ((a < 0) != (b < 0))); }

// Holds 63 characters and the terminator; snprintf cuts a longer text, so longer formats need a
// larger buffer.
std::string formatted(const char* format, auto... values) {
  char text[64];
  std::snprintf(text, sizeof text, format, values...);
  return text;
}

}  // namespace

int64_t nextSlotStart(const SlotSchedule& schedule, int64_t utc) {
  const int64_t period = int64_t{schedule.period} * nanosecondsPerSecond;
  const int64_t offset = int64_t{schedule.offset} * nanosecondsPerSecond;
  // One second before 1970 belongs to day -1, 86399 s into it; plain division would give day 0 and
  // a negative time of day.
  const int64_t dayStart = floorDiv(utc, day) * day;
  const int64_t intoDay = utc - dayStart;
  // Also keeps the dividend below positive, which its rounding up relies on.
  if (intoDay <= offset) return dayStart + offset;
  // Rounds up to whole periods. With period 30 and offset 10, 45 s into the day gives 2 turns and
  // a start at 70 s; 40 s gives 1 turn and 40 s itself, so an exact hit is kept.
  const int64_t turns = (intoDay - offset + period - 1) / period;
  const int64_t start = offset + turns * period;
  // With period 7 and offset 0 the day's last start is at 86394 s. From 86395 s the sum gives
  // 86401, past the day's 86400, so the next day's first slot is taken.
  return start < day ? dayStart + start : dayStart + day + offset;
}

std::string utcTimeText(int64_t utc) {
  // Both divisions round down, so a fraction of a second is dropped and the result stays within 0
  // to 86399.
  const int64_t seconds = floorDiv(utc, nanosecondsPerSecond) - floorDiv(utc, day) * secondsPerDay;
  return formatted("%02d:%02d:%02dZ", static_cast<int>(seconds / 3600),
                   static_cast<int>(seconds / 60 % 60), static_cast<int>(seconds % 60));
}

std::string utcDateTimeText(int64_t utc) {
  using namespace std::chrono;
  const year_month_day date{sys_days{days{floorDiv(utc, day)}}};
  return formatted("%04d-%02u-%02u ", static_cast<int>(date.year()),
                   static_cast<unsigned>(date.month()), static_cast<unsigned>(date.day())) +
         utcTimeText(utc);
}

std::string slotWaitText(int64_t slot) { return "waiting for slot at " + utcTimeText(slot); }

std::string clockUnfit(const SlotSchedule& schedule, const ClockSync& sync) {
  if (!schedule.requireSync) return "";
  if (!sync.synchronised) return "not synchronised";
  const double errorMs = sync.estimatedErrorSeconds * 1000;
  // An error equal to the limit still passes. The estimate is looked at only after the clock has
  // reported itself synchronised.
  if (errorMs > schedule.maxErrorMs)
    return formatted("estimated error %.1f ms exceeds max_error_ms %d", errorMs,
                     static_cast<int>(schedule.maxErrorMs));
  return "";
}

std::string syncText(const ClockSync& sync) {
  if (!sync.synchronised) return "not synchronised";
  return formatted("synchronised, estimated error %.1f ms", sync.estimatedErrorSeconds * 1000);
}

std::string scheduleText(const SlotSchedule& schedule) {
  std::string text =
      formatted("every %d s from 00:00 UTC, offset %d s, ", static_cast<int>(schedule.period),
                static_cast<int>(schedule.offset));
  if (!schedule.requireSync) return text + "whatever the clock's synchronisation";
  return text + formatted("only on a synchronised clock (estimated error at most %d ms)",
                          static_cast<int>(schedule.maxErrorMs));
}

}  // namespace dotward
