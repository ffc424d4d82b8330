// The clock-paced spin loop: an iteration does not burn the processor, it moves a time
// cursor by a fixed cost on the monotonic clock, and the machine waits until the cursor
// before anything the outside world can see (a port write, a clock reading, a key, a
// tone, the screen). The arithmetic is pure over an injected Pacing, so tests run it on
// virtual time; the decorators below put the waits in front of the real devices.
#pragma once

#include <memory>
#include <utility>

#include "platform/linux/time/clock.h"
#include "platform/linux/time/pacing.h"
#include "platform/machine.h"
#include "platform/timer.h"

namespace dotward::linux_machine {

// How the loop waits: it sleeps until `pollStretch` before the cursor and reads the clock
// for the rest, because a sleep wakes some tens of microseconds late. The stretch follows
// a decaying maximum of how late sleeps have woken, plus a margin, within its bounds; a
// wake-up later than the longest stretch was a preemption, which polling longer would not
// have helped, and is left out.
struct PacedTuning {
  double iterationSeconds = timer::pacedIterationSeconds;
  // An action found or left this far past the cursor has stalled (a dialog, SIGSTOP, a
  // preemption): the cursor moves to now, so that the elements that follow keep their
  // full length instead of being shortened to catch up.
  double lateTolerance = 20e-6;
  // A tone or a terminal wait that took this long blocked (a full pipe, a tone handed
  // behind the one sounding): the cursor moves to its end. Shorter ones are the machine's
  // own cost, which the next wait absorbs. A port write never moves it: its element
  // starts as the write starts, whatever the write costs.
  double blockedAfter = 1e-3;
  // Past the decaying maximum: on a virtual machine whose wake-ups come 80 µs late at
  // the median and 230 µs at worst, 30 µs let one element in a run or two miss by 50 µs;
  // each 10 µs more polls 0.01 % of a core at 13 WPM.
  double pollMargin = 50e-6;
  double shortestStretch = 60e-6;
  double longestStretch = 500e-6;
  double firstWakeLate = 100e-6;
  double wakeLateDecay = 0.98;  // per sleep
};

class PacedLoop : public SpinLoop {
 public:
  explicit PacedLoop(Pacing& pacing, PacedTuning tuning = {});

  // Moves the cursor by timer::spinIterations(count) iterations; never waits.
  void spin(float count) override;
  // Before a visible action: waits until the clock reaches the cursor; when it is
  // already past by more than the tolerance, the cursor moves to now instead.
  void catchUp();
  // The same before a port write that repeats the byte the port already holds, which
  // nobody can tell from no write at all.
  void catchUpForRewrite();
  // Before a visible action that no element edge hangs on (the screen, a key poll):
  // sleeps until `lead` before the cursor, so that the time the action takes falls inside
  // the wait instead of delaying the element that follows it; resynchronises as
  // catchUp() does when already late.
  void catchUpAhead(double lead);
  // Waits until the clock reaches the cursor and leaves the cursor where it is, however
  // late: for the clock reading, against which calibration times its blocks, so that a
  // reading the process was preempted before does not make the blocks after it longer
  // (a busy machine would otherwise calibrate short elements for the rest of the run).
  void waitForCursor();
  // After an action: when it ended past the cursor by more than blockedAfter, the
  // cursor moves to now.
  void settle();

  // Moves the cursor later by `seconds`: a wait a device made inside its action (the PTT
  // lead before a key-down), so that the schedule after it keeps its lengths.
  void delayBy(double seconds) { anchor += seconds; }
  // True when, since the last clock reading, the port has only been given the byte it
  // held, once or more, and nothing else happened: no iteration, no other action. A
  // reading now can only differ from the last one once the clock steps.
  bool onlyRewritesSinceReading() const { return sinceReading == Since::onlyRewrites; }
  void noteReading() { sinceReading = Since::nothing; }
  // Sleeps `seconds` on the monotonic clock; the cursor stays where it is. False when the
  // sleep was broken off (wait_break.h).
  bool pause(double seconds);
  // A port write changed the key: the next key poll may read at once (PacedTerminal).
  void noteKeyChange() { keyChanged = true; }
  bool takeKeyChange() { return std::exchange(keyChanged, false); }

  double cursor() const {
    return anchor + static_cast<double>(iterations) * tuning.iterationSeconds;
  }
  double pollStretch() const;

 private:
  void resyncIfLate(double t, double tolerance);
  double waitUntilCursor();  // returns the clock's last reading

  Pacing& pacing;
  PacedTuning tuning;
  double anchor;             // the clock at the last resynchronisation
  long long iterations = 0;  // iterations since then, so that rounding never accumulates
  double wakeLate;           // decaying maximum of how late a sleep woke
  enum class Since { nothing, onlyRewrites, other };
  Since sinceReading = Since::other;
  bool keyChanged = false;  // the last visible action was a port write that changed a line
};

// How far ahead of the cursor the screen, the bell and the key poll may happen.
inline constexpr double terminalLead = 1e-3;

// The machine's visible actions, each preceded by loop.catchUp(); tones and the
// terminal's blocking waits are followed by loop.settle(). A port write is not: the
// element it starts is timed from the write's start, so a write that costs milliseconds
// (a CM108's USB control transfer, an FTDI adapter's request, a slow GPIO expander)
// lengthens no element; one that outlasts its element makes the next write late, which
// resynchronises there. The screen, the bell and
// the key poll happen up to terminalLead before the cursor (loop.catchUpAhead; a key poll
// right after a port write that changed the key happens at once), still
// after everything before them and before the port write they precede: the echo of a
// character costs tens of microseconds, which would otherwise lengthen the character gap
// it falls in. The clock reading is preceded by loop.waitForCursor() instead; its first
// reading also waits for the time of day's next tick, so that calibration starts on a
// tick and counts the same blocks from one start to the next. A reading after nothing but
// rewrites of the port's byte (the port long dash holding the key down) sleeps until the
// clock steps and returns the new reading: the passes it leaves out would each have
// rewritten the byte and read the same time again. Readings with nothing at all between
// them (calibration's last ones) do not wait. The wrapped devices must outlive the
// decorators.
std::unique_ptr<Clock> pacedClock(SteppedClock& clock, PacedLoop& loop);
std::unique_ptr<IoPort> pacedPort(IoPort& port, PacedLoop& loop);
std::unique_ptr<ToneGenerator> pacedTone(ToneGenerator& tone, PacedLoop& loop);
std::unique_ptr<Terminal> pacedTerminal(Terminal& terminal, PacedLoop& loop);
// The wall clock is read once the elements before have ended, and its sleep settles the
// loop as a blocking wait does.
std::unique_ptr<SlotClock> pacedSlotClock(SlotClock& clock, PacedLoop& loop);

}  // namespace dotward::linux_machine
