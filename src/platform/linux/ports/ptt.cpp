/*
 * Keeps a transmit line up around key-downs and tones. Callers holding the guard ask before each
 * key byte or tone, which raises the line at once or leaves the rise as a pending time, and report
 * the key byte afterwards. While nothing is pending, the drop time is worked out afresh as upSince
 * + tail, so moving upSince moves the drop. A timer thread sleeps until the earliest due time and
 * writes under the same guard; a signal handler, which cannot take it, agrees with the timer
 * through atomic flags.
 */
#include "platform/linux/ports/ptt.h"

#include <signal.h>

#include <algorithm>
#include <chrono>
#include <utility>

#include "platform/linux/time/wait_break.h"

namespace dotward::linux_machine {

namespace {
constexpr double pollStretch = 1e-3;  // longer than a sleep wakes late on a loaded machine
}  // namespace

PttLine::PttLine(KeyDevice& d, const std::atomic<int>* r, double l, double t, bool h, Pacing& p,
                 KeyDevice* k)
    : device(d), rest(r), lead(l), tail(t), holdCycle(h), pacing(p), log(k) {}

PttLine::~PttLine() { stopTimer(); }

int PttLine::write(bool on) {
  if (const int error = lostError.load()) return error;
  droppedOff = false;  // until this write is done, a signal's shutdown writes the line off
  const int restByte = rest != nullptr ? rest->load() : -1;
  if (int error = device.open()) return error;
  const int error = device.writePtt(on, static_cast<uint8_t>(restByte < 0 ? 0 : restByte));
  if (log != nullptr && log->opened) log->writePtt(on, 0);
  droppedOff = !on && error == 0;
  // Stamped even when the write failed, so a later rise still keeps its distance from the attempt.
  if (!on) offSince = pacing.now();
  return error;
}

bool PttLine::upAt(double t) const {
  const bool raised = device.pttOn || (pendingRise >= 0 && pendingRise <= t);
  if (!raised) return false;
  // A drop due before a rise that is also due by then does not count: the line has come up again.
  if (pendingDrop >= 0 && pendingDrop <= t && (pendingRise < 0 || pendingDrop > pendingRise))
    return false;
  return keyDown || holding || t < upSince + tail;
}

// With the last key-up at 10.0 and a tail of 0.5 this gives 10.5, even if the timer has not yet
// written that drop. The initial offSince lies so far back that the first rise need not wait.
double PttLine::droppedFor(double t) const {
  if (pendingDrop >= 0 && pendingDrop <= t) return pendingDrop;
  if (device.pttOn || pendingRise >= 0) return upSince + tail;
  return offSince;
}

double PttLine::raiseFor(double t, bool ahead, int& error) {
  const double dropped = droppedFor(t);
  // A line dropped at 19.95 and wanted at 20.00 rises at 20.05, since minimumPttOff is 0.1.
  double rise = std::max(t, dropped + minimumPttOff);
  double now = pacing.now();
  if (ahead && rise > now) {
    // The tone is handed now and heard later: the timer drops and raises the line on time.
    if (device.pttOn && pendingRise < 0) {
      if (dropped > now) {
        pendingDrop = dropped;
      } else if ((error = write(false)) != 0) {
        return -1;
      } else {
        // The tail had run out but its drop was not yet written, so the off time counts from this
        // write and not from the planned drop.
        rise = std::max(rise, pacing.now() + minimumPttOff);
      }
    }
    pendingRise = rise;
    wake.notify_one();
    return rise;
  }
  // This path does both writes itself while the caller holds the lock; a schedule left behind
  // would make the timer repeat them.
  pendingRise = pendingDrop = -1;
  if (device.pttOn) {
    if (dropped > now) pacing.sleepUntil(dropped);
    if ((error = write(false)) != 0) return -1;
    // The sleep may have ended late, so the rise is measured again from the drop as written.
    rise = std::max(rise, offSince + minimumPttOff);
  }
  // From the moment the line is up; a sleep wakes late, so the last stretch is polled.
  if (rise > (now = pacing.now())) pacing.sleepUntil(rise);
  if ((error = write(true)) != 0) return -1;
  // The later of plan and clock, so that the lead is never counted from before the line was up.
  return std::max(rise, pacing.now());
}

int PttLine::beforeKey(bool down, double& waited) {
  waited = 0;
  if (!down) return 0;
  if (const int error = lostError.load()) return error;
  // Handing the error over clears it, so it is reported once and the next key-down tries the line
  // again.
  if (lateError != 0) return std::exchange(lateError, 0);
  double now = pacing.now();
  if (device.pttOn && upAt(now)) {
    pendingRise = pendingDrop = -1;  // a port keyed while tones were handed keeps the line
    return 0;
  }
  const double entered = now;
  int error = 0;
  const double rise = raiseFor(now, false, error);
  if (rise < 0) return error;
  const double until = rise + lead;
  now = pacing.now();
  if (until - now > pollStretch) pacing.sleepUntil(until - pollStretch);
  // Two equal readings mean that only sleepUntil advances this clock, and polling alone would
  // never end. A broken wait leaves the loop early.
  for (double before = now; (now = pacing.now()) < until && !keyerWaitsBroken(); before = now)
    if (now == before) pacing.sleepUntil(until);  // a clock that does not move by itself
  // Taken from the rise and not from the clock: entered at 5.00, risen at 5.05, lead 0.02 gives
  // 0.07.
  waited = (rise - entered) + lead;
  return 0;
}

void PttLine::afterKey(bool down) {
  const bool wasDown = keyDown;
  keyDown = down;
  if (down) holding = holdCycle;
  // A key-up that follows another key-up must not start the tail again.
  if (down || !wasDown) return;
  upSince = pacing.now();
  wake.notify_one();
}

int PttLine::beforeTone(double start, double seconds, bool ahead, double& begins) {
  begins = start;
  if (const int error = lostError.load()) return error;
  if (lateError != 0) return std::exchange(lateError, 0);
  // A rise still ahead (a sound card's queue) carries the tones handed after it too.
  if (pendingRise < 0 && !upAt(start)) {
    int error = 0;
    const double rise = raiseFor(start, ahead, error);
    if (rise < 0) return error;
    begins = rise + lead;
  }
  // The maximum keeps a short tone from pulling back an end that already lies later.
  upSince = std::max(upSince, begins + seconds);
  holding = holdCycle;
  wake.notify_one();
  return 0;
}

double PttLine::nextDue() const {
  double due = -1;
  auto take = [&due](double t) {
    if (t >= 0 && (due < 0 || t < due)) due = t;
  };
  take(pendingRise);
  take(pendingDrop);
  // The tail's drop counts only when nothing is scheduled, since a pending rise or drop already
  // settles what the line does next.
  if (device.pttOn && pendingRise < 0 && pendingDrop < 0 && !keyDown && !holding)
    take(upSince + tail);
  return due;
}

// Under the lock: each thing due, in the order of its time.
void PttLine::doDue() {
  for (;;) {
    const double now = pacing.now(), due = nextDue();
    if (due < 0 || now < due) return;
    // Set before `ending` is read, while dropFromSignal sets `ending` before it reads this flag.
    // Either the write is skipped here or the handler waits for it.
    timerWriting = true;
    int error = 0;
    if (ending) {
      pendingRise = pendingDrop = -1;
    } else if (due == pendingDrop) {
      pendingDrop = -1;
      if (device.pttOn) error = write(false);
    } else if (due == pendingRise) {
      pendingRise = -1;
      if (!device.pttOn) error = write(true);
    } else {
      error = write(false);
    }
    timerWriting = false;
    if (error != 0) {
      // The timer has no caller to return an error to, so beforeKey or beforeTone returns it
      // later.
      lateError = error;
      pendingRise = pendingDrop = -1;
      return;
    }
  }
}

double PttLine::dueAt() {
  std::unique_lock<std::mutex> held(guard, std::try_to_lock);
  return held.owns_lock() ? nextDue() : -1;
}

void PttLine::dropIfDue() {
  std::lock_guard<std::mutex> held(guard);
  doDue();
}

void PttLine::dropNow() {
  std::lock_guard<std::mutex> held(guard);
  holding = false;
  if (keyDown) return;
  if (upSince + tail > pacing.now()) {
    wake.notify_one();  // the timer drops it once the tail (or the tone handed last) is over
    return;
  }
  // A tone still to be heard has put upSince ahead of now and returned above, so no rise still
  // wanted is lost here.
  pendingRise = pendingDrop = -1;
  if (device.pttOn) write(false);
}

void PttLine::endHold() {
  std::lock_guard<std::mutex> held(guard);
  holding = false;
  wake.notify_one();
}

void PttLine::keyRead() {
  std::lock_guard<std::mutex> held(guard);
  if (keyDown || !holding || pacing.now() >= upSince + tail) return;
  holding = false;
  wake.notify_one();
}

void PttLine::finish() {
  // Before the lock is taken, because stopTimer takes the same non-recursive mutex and joins a
  // thread that needs it.
  stopTimer();
  std::lock_guard<std::mutex> held(guard);
  ending = true;
  pendingRise = pendingDrop = -1;
  if (device.opened && device.pttOn) write(false);
}

void PttLine::lose(int error) noexcept {
  lostError = error;
  wake.notify_one();
}

void PttLine::dropFromSignal() noexcept {
  ending = true;
  // The timer thread blocks signals, so the handler runs on another thread and the write can
  // finish meanwhile.
  while (timerWriting) {
  }
  if (!device.opened || droppedOff || lostError != 0) return;
  const int restByte = rest != nullptr ? rest->load() : -1;
  device.writePttFromSignal(false, static_cast<uint8_t>(restByte < 0 ? 0 : restByte));
  if (log != nullptr) log->writePttFromSignal(false, 0);
}

void PttLine::startTimer() {
  if (timer.joinable()) return;
  // The keyer's signals are for the main thread, whose handler releases the ports.
  sigset_t all, previous;
  sigfillset(&all);
  // A new thread inherits the signal mask, so it is blocked before the start and restored after
  // it.
  pthread_sigmask(SIG_SETMASK, &all, &previous);
  stopping = false;
  timer = std::thread([this] { run(); });
  pthread_sigmask(SIG_SETMASK, &previous, nullptr);
}

void PttLine::stopTimer() {
  if (!timer.joinable()) return;
  {
    std::lock_guard<std::mutex> held(guard);
    // Set under the lock, so that run cannot miss it between testing the flag and starting to
    // wait.
    stopping = true;
  }
  wake.notify_one();
  timer.join();
}

void PttLine::run() {
  std::unique_lock<std::mutex> held(guard);
  while (!stopping) {
    const double due = nextDue();
    if (due < 0) {
      wake.wait(held);
      continue;
    }
    const double left = due - pacing.now();
    if (left > 0) {
      // Waiting releases the guard for key writes. Each wake works the due time out again, so an
      // early or spurious one does no harm.
      wake.wait_for(held, std::chrono::duration<double>(left));
      continue;
    }
    doDue();
    // After a failed drop the same past time may still be due; without this wait the loop would
    // retry without pause.
    if (lateError != 0) wake.wait(held);  // told at the next key-down or tone
  }
}

namespace {

struct PttTerminal : Terminal {
  Terminal& terminal;
  std::function<void()> dropPtt, keyRead;
  PttTerminal(Terminal& t, std::function<void()> d, std::function<void()> k)
      : terminal(t), dropPtt(std::move(d)), keyRead(std::move(k)) {}
  void present(const Screen& screen) override { terminal.present(screen); }
  void bell() override { terminal.bell(); }
  std::string pollKey() override {
    std::string key = terminal.pollKey();
    if (!key.empty()) keyRead();
    return key;
  }
  std::optional<std::string> waitKey() override {
    // Called before the wait, which blocks until a key comes.
    dropPtt();
    return terminal.waitKey();
  }
  bool redirected() override { return terminal.redirected(); }
  void discardTypeAhead() override { terminal.discardTypeAhead(); }
  void pauseBriefly() override { terminal.pauseBriefly(); }
};

}  // namespace

struct PttSlotClock : SlotClock {
  SlotClock& clock;
  std::function<void()> endHold;
  std::function<Fault()> lost;
  PttSlotClock(SlotClock& c, std::function<void()> e, std::function<Fault()> l)
      : clock(c), endHold(std::move(e)), lost(std::move(l)) {}
  int64_t utcNanoseconds() override { return clock.utcNanoseconds(); }
  ClockSync sync() override { return clock.sync(); }
  // The loss is asked for before the wait, to skip it, and again after, as the device may go
  // meanwhile. A fault of the clock itself comes first.
  Fault sleepUntil(int64_t utc) override {
    endHold();
    if (Fault fault = lost ? lost() : Fault{}) return fault;
    if (Fault fault = clock.sleepUntil(utc)) return fault;
    return lost ? lost() : Fault{};
  }
  void cycleEnded() override {
    endHold();
    clock.cycleEnded();
  }
  void notice(const std::string& text) override { clock.notice(text); }
};

std::unique_ptr<Terminal> pttTerminal(Terminal& terminal, std::function<void()> dropPtt,
                                      std::function<void()> keyRead) {
  // The wrapper keeps only a reference to the terminal, which must outlive it.
  return std::make_unique<PttTerminal>(terminal, std::move(dropPtt), std::move(keyRead));
}

std::unique_ptr<SlotClock> pttSlotClock(SlotClock& clock, std::function<void()> endHold,
                                        std::function<Fault()> lost) {
  return std::make_unique<PttSlotClock>(clock, std::move(endHold), std::move(lost));
}

}  // namespace dotward::linux_machine
