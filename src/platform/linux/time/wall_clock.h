// The UTC wall clock (CLOCK_REALTIME) and the kernel's word on its synchronisation
// (adjtimex), for a beacon on time slots.
#pragma once

#include <memory>

#include "platform/linux/wiring/notices.h"
#include "platform/machine.h"

namespace dotward::linux_machine {

// How long one sleep of a slot wait lasts at most, so that the keys are polled between.
inline constexpr int64_t slotWaitSlice = 50'000'000;  // ns

// sleepUntil sleeps on CLOCK_REALTIME to an absolute instant (a step of the clock re-aims
// it in the kernel), a slice at most; notices go to `notices`.
std::unique_ptr<SlotClock> makeWallClock(Notices notices);

// The kernel's synchronisation state: STA_UNSYNC (or TIME_ERROR) and the estimated error.
ClockSync kernelClockSync();

}  // namespace dotward::linux_machine
