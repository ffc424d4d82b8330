#include "transmit/slot_wait.h"

#include <cmath>
#include <cstdio>
#include <string>

#include "core/faults.h"
#include "transmit/command_keys.h"
#include "transmit/time_slots.h"

namespace dotward {

namespace {

// The one place that tells what the keyer waits for: the first wait of a run goes to the
// operator's log, so that it shows the beacon keeps its slots.
void showSlotWait(Keyer& keyer, SlotTurn& turn, int64_t slot) {
  if (slot == turn.shown) return;
  turn.shown = slot;
  const std::string text = slotWaitText(slot);
  keyer.machine.supervisor.status(text);
  if (!turn.announced) keyer.machine.timeSlots->clock.notice(text);
  turn.announced = true;
}

}  // namespace

CommandOutcome awaitSlot(Keyer& keyer, SlotTurn& turn) {
  const SlotSchedule& schedule = keyer.machine.timeSlots->schedule;
  SlotClock& clock = keyer.machine.timeSlots->clock;
  // A speaker heard later than its tones are handed is handed them that much early, so
  // that the first is heard at the slot start; the slots are kept on the time as heard.
  const int64_t heardLater =
      keyer.settings.speakerOutput != 0
          ? static_cast<int64_t>(std::llround(keyer.machine.tone.latency() * nanosecondsPerSecond))
          : 0;
  int64_t before = clock.utcNanoseconds() + heardLater;  // the last reading, to see a step back
  int64_t slot = nextSlotStart(schedule, before);
  for (;;) {
    const int64_t now = clock.utcNanoseconds() + heardLater;
    // Stepped back: the next slot start comes sooner by the clock now in force. Stepped
    // forward past the slot: too late for it, below.
    if (now < before) slot = nextSlotStart(schedule, now);
    before = now;
    showSlotWait(keyer, turn, slot);
    if (now >= slot) {
      if (now - slot > latestSlotStart) {
        slot = nextSlotStart(schedule, now);
        continue;
      }
      // Asked once a slot, at its start; without require_sync never.
      const ClockSync sync = schedule.requireSync ? clock.sync() : ClockSync{true, 0};
      const std::string unfit = clockUnfit(schedule, sync);
      if (unfit.empty()) {
        if (turn.skipping)
          clock.notice("clock " + syncText(sync) + ": keying again from the slot at " +
                       utcTimeText(slot));
        turn.skipping = false;
        turn.started = slot;
        turn.slotEnd = nextSlotStart(schedule, slot + 1);
        // Woken and on the way to the first tone a little late, it is still heard at the
        // slot start where the sound card's queue lets it.
        if (heardLater > 0)
          keyer.machine.tone.firstHeardIn(static_cast<double>(slot - clock.utcNanoseconds()) /
                                          nanosecondsPerSecond);
        return CommandOutcome::nextCharacter;
      }
      if (!turn.skipping)
        clock.notice("clock " + unfit + ": skipping every slot until it is synchronised");
      turn.skipping = true;
      slot = nextSlotStart(schedule, now + 1);
      continue;
    }
    // Q answered no, W and a declined P have no text to abandon; after keyboard mode the
    // wait goes on as well.
    if (checkCommandKey(keyer) == CommandOutcome::restartCycle) return CommandOutcome::restartCycle;
    if (Fault fault = clock.sleepUntil(slot - heardLater)) raiseFault(fault);
  }
}

void endSlotCycle(Keyer& keyer, SlotTurn& turn) {
  SlotClock& clock = keyer.machine.timeSlots->clock;
  // Before the wait for the last tone: a PTT line held for the cycle counts its tail from
  // the last key-up, not from the end of the silence after it.
  clock.cycleEnded();
  keyer.machine.tone.waitIdle();
  const int64_t now = clock.utcNanoseconds();
  if (turn.overrunTold || turn.slotEnd == 0 || now <= turn.slotEnd) return;
  turn.overrunTold = true;
  char text[160];
  std::snprintf(text, sizeof text,
                "a cycle took %.1f s, longer than its slot of %.0f s: each cycle ends whole "
                "and the next starts at the following slot start (said once)",
                static_cast<double>(now - turn.started) / nanosecondsPerSecond,
                static_cast<double>(turn.slotEnd - turn.started) / nanosecondsPerSecond);
  clock.notice(text);
}

}  // namespace dotward
