// The arithmetic of time slots on the UTC wall clock, and the texts that tell of them.
// Instants are nanoseconds since 1970-01-01 00:00 UTC in POSIX time (no leap seconds).
// Slots are counted from 00:00 UTC each day, so a period that does not divide the day
// gives the day's last slot a shorter turn: the next day's slots start again at offset.
#pragma once

#include <cstdint>
#include <string>

#include "platform/machine.h"

namespace dotward {

inline constexpr int64_t nanosecondsPerSecond = 1'000'000'000;
inline constexpr int64_t secondsPerDay = 86400;

// The first slot start at or after `utc`.
int64_t nextSlotStart(const SlotSchedule& schedule, int64_t utc);

// "12:34:50Z": the time of day of `utc`, to the second.
std::string utcTimeText(int64_t utc);
// "2026-12-26 12:34:50Z".
std::string utcDateTimeText(int64_t utc);

// "waiting for slot at 12:34:50Z": what the keyer does between its cycles.
std::string slotWaitText(int64_t slot);

// "" when `sync` lets the schedule key a slot, else why not ("not synchronised", "estimated
// error 250 ms exceeds max_error_ms 100"). Always "" when the schedule does not require sync.
std::string clockUnfit(const SlotSchedule& schedule, const ClockSync& sync);

// The clock's state as the operator reads it: "synchronised, estimated error 0.3 ms" or
// "not synchronised".
std::string syncText(const ClockSync& sync);

// The schedule in a line: "every 30 s from 00:00 UTC, offset 10 s, only on a synchronised
// clock (estimated error at most 100 ms)".
std::string scheduleText(const SlotSchedule& schedule);

}  // namespace dotward
