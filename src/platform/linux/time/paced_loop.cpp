#include "platform/linux/time/paced_loop.h"

#include <algorithm>
#include <optional>

namespace dotward::linux_machine {

PacedLoop::PacedLoop(Pacing& p, PacedTuning t)
    : pacing(p), tuning(t), anchor(p.now()), wakeLate(t.firstWakeLate) {}

void PacedLoop::spin(float count) {
  const long long n = timer::spinIterations(count);
  iterations += n;
  if (n > 0) sinceReading = Since::other;
}

double PacedLoop::pollStretch() const {
  return std::clamp(wakeLate + tuning.pollMargin, tuning.shortestStretch, tuning.longestStretch);
}

void PacedLoop::resyncIfLate(double t, double tolerance) {
  if (t > cursor() + tolerance) {
    anchor = t;
    iterations = 0;
  }
}

void PacedLoop::catchUp() {
  sinceReading = Since::other;
  keyChanged = false;
  resyncIfLate(waitUntilCursor(), tuning.lateTolerance);
}

void PacedLoop::catchUpForRewrite() {
  if (sinceReading == Since::nothing) sinceReading = Since::onlyRewrites;
  resyncIfLate(waitUntilCursor(), tuning.lateTolerance);
}

void PacedLoop::catchUpAhead(double lead) {
  sinceReading = Since::other;
  keyChanged = false;
  const double until = cursor() - lead;
  if (pacing.now() < until) pacing.sleepUntil(until);
  resyncIfLate(pacing.now(), tuning.lateTolerance);
}

bool PacedLoop::pause(double seconds) {
  const double until = pacing.now() + seconds;
  pacing.sleepUntil(until);
  return pacing.now() >= until;
}

void PacedLoop::waitForCursor() {
  keyChanged = false;
  waitUntilCursor();
}

double PacedLoop::waitUntilCursor() {
  const double until = cursor();
  double t = pacing.now();
  if (t < until - pollStretch()) {
    const double wake = until - pollStretch();
    pacing.sleepUntil(wake);
    t = pacing.now();
    if (t < wake) return t;  // broken off (a device lost): the action follows at once
    const double late = t - wake;
    if (late <= tuning.longestStretch) wakeLate = std::max(late, wakeLate * tuning.wakeLateDecay);
  }
  while (t < until) t = pacing.now();
  return t;
}

void PacedLoop::settle() { resyncIfLate(pacing.now(), tuning.blockedAfter); }

namespace {

// Runs at the cursor an action that blocks by design (a tone handed after the one
// sounding, a wait for a key): when it blocked, the schedule goes on from its end.
template <class Action>
auto atCursor(PacedLoop& loop, Action action) {
  loop.catchUp();
  if constexpr (std::is_void_v<decltype(action())>) {
    action();
    loop.settle();
  } else {
    auto result = action();
    loop.settle();
    return result;
  }
}

// Past the step the clock announced, so that the reading after the sleep has changed
// (the announcement and the sleep use two clocks, read a moment apart).
constexpr double pastTheStep = 20e-6;

struct PacedClock : Clock {
  SteppedClock& clock;
  PacedLoop& loop;
  bool onTick = false;
  float last = 0;
  PacedClock(SteppedClock& c, PacedLoop& l) : clock(c), loop(l) {}
  float timeOfDay() override {
    loop.waitForCursor();
    last = read();
    loop.noteReading();
    return last;
  }
  float read() {
    if (onTick) return loop.onlyRewritesSinceReading() ? nextStep() : clock.timeOfDay();
    // Once, at most a tick (55 ms) of polling at start-up.
    onTick = true;
    const float before = clock.timeOfDay();
    float reading = before;
    while (reading == before) reading = clock.timeOfDay();
    loop.catchUp();
    return reading;
  }
  // The first reading that differs from the last one; a clock set back sleeps again.
  float nextStep() {
    for (;;) {
      double toStep = 0;
      const float reading = clock.readWithNextStep(toStep);
      if (reading != last) return reading;
      if (!loop.pause(toStep + pastTheStep)) return reading;  // broken off: on at once
    }
  }
};

struct PacedPort : IoPort {
  IoPort& port;
  PacedLoop& loop;
  // The last write that went through, which the port's line still holds.
  struct Write {
    uint16_t port;
    uint8_t byte;
    uint8_t releaseByte;
  };
  std::optional<Write> held;
  PacedPort(IoPort& p, PacedLoop& l) : port(p), loop(l) {}
  Fault write(uint16_t p, uint8_t byte, uint8_t releaseByte) override {
    const bool rewrite =
        held && held->port == p && held->byte == byte && held->releaseByte == releaseByte;
    // The element starts as its write starts: however long the write takes (a USB
    // request, a slow GPIO line), the next edge stays where the schedule puts it. A write
    // that outlasts its element leaves the next one late, and that one resynchronises.
    if (rewrite) {
      loop.catchUpForRewrite();
    } else {
      loop.catchUp();
    }
    Fault fault = port.write(p, byte, releaseByte);
    held = Write{p, byte, releaseByte};
    if (fault) held.reset();
    if (!rewrite && !fault) loop.noteKeyChange();
    return fault;
  }
};

struct PacedTone : ToneGenerator {
  ToneGenerator& tone;
  PacedLoop& loop;
  PacedTone(ToneGenerator& t, PacedLoop& l) : tone(t), loop(l) {}
  Fault play(uint16_t divisor, uint16_t periods) override {
    return atCursor(loop, [&] { return tone.play(divisor, periods); });
  }
  void stopAll() override {
    atCursor(loop, [&] { tone.stopAll(); });
  }
  void waitIdle() override {
    atCursor(loop, [&] { tone.waitIdle(); });
  }
  double latency() override { return tone.latency(); }
  void firstHeardIn(double seconds) override { tone.firstHeardIn(seconds); }
};

// The screen and the key polls happen between elements, a little ahead of the cursor: a
// slow write to the terminal (a busy journal, a full disk's file) falls inside the wait
// that follows instead of lengthening it, and only makes the next element late if it
// outlasts that wait.
struct PacedTerminal : Terminal {
  Terminal& terminal;
  PacedLoop& loop;
  PacedTerminal(Terminal& t, PacedLoop& l) : terminal(t), loop(l) {}
  void present(const Screen& screen) override {
    loop.catchUpAhead(terminalLead);
    terminal.present(screen);
  }
  void bell() override {
    loop.catchUpAhead(terminalLead);
    terminal.bell();
  }
  std::string pollKey() override {
    // Right after a key change the key is read at once: what follows (the next character,
    // a dialog, the cycle's end) is known as the gap begins, and a PTT line held for the
    // cycle can drop its tail after the last key-up. Any other poll waits, so that a loop
    // of polls keeps to the clock.
    if (!loop.takeKeyChange()) loop.catchUpAhead(terminalLead);
    return terminal.pollKey();
  }
  std::optional<std::string> waitKey() override {
    return atCursor(loop, [&] { return terminal.waitKey(); });
  }
  bool redirected() override { return terminal.redirected(); }
  void discardTypeAhead() override { terminal.discardTypeAhead(); }
  void pauseBriefly() override {
    atCursor(loop, [&] { terminal.pauseBriefly(); });
  }
};

struct PacedSlotClock : SlotClock {
  SlotClock& clock;
  PacedLoop& loop;
  PacedSlotClock(SlotClock& c, PacedLoop& l) : clock(c), loop(l) {}
  int64_t utcNanoseconds() override {
    loop.catchUp();
    return clock.utcNanoseconds();
  }
  ClockSync sync() override { return clock.sync(); }
  Fault sleepUntil(int64_t utc) override {
    return atCursor(loop, [&] { return clock.sleepUntil(utc); });
  }
  void cycleEnded() override { clock.cycleEnded(); }
  void notice(const std::string& text) override { clock.notice(text); }
};

}  // namespace

std::unique_ptr<Clock> pacedClock(SteppedClock& clock, PacedLoop& loop) {
  return std::make_unique<PacedClock>(clock, loop);
}
std::unique_ptr<IoPort> pacedPort(IoPort& port, PacedLoop& loop) {
  return std::make_unique<PacedPort>(port, loop);
}
std::unique_ptr<ToneGenerator> pacedTone(ToneGenerator& tone, PacedLoop& loop) {
  return std::make_unique<PacedTone>(tone, loop);
}
std::unique_ptr<Terminal> pacedTerminal(Terminal& terminal, PacedLoop& loop) {
  return std::make_unique<PacedTerminal>(terminal, loop);
}
std::unique_ptr<SlotClock> pacedSlotClock(SlotClock& clock, PacedLoop& loop) {
  return std::make_unique<PacedSlotClock>(clock, loop);
}

}  // namespace dotward::linux_machine
