// The PTT line ([ptt] in the device map): raised `lead` before the first key-down (or
// audible tone) after the key has been up longer than `tail`, dropped `tail` after the last
// key-up (or the end of the last tone as heard), and dropped with the key at every end.
// With hold = cycle the tail waits until the cycle is over (endHold), and still counts from
// the last key-up. The line is never
// off for less than minimumPttOff before it rises again: the rise waits, and the key-down
// with it. The key never goes down while the line is off: the key-down waits the lead out.
// A small thread drops (and, for a sound card that is handed its tones ahead of hearing
// them, raises) the line on time while nothing is written; every end stops it first.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>

#include "platform/linux/ports/key_device.h"
#include "platform/linux/time/pacing.h"
#include "platform/machine.h"

namespace dotward::linux_machine {

// Seconds the line stays off at least before it rises again: a relay or a T/R switch that
// is dropped must be let fall before it is keyed again.
inline constexpr double minimumPttOff = 0.1;

class PttLine {
 public:
  // `device` carries the line (the bits `device.pttMask`); `rest` is the key-up byte of the
  // port that shares the device (-1: none, the other lines 0); `log`, when not null, gets
  // each PTT write too. All must outlive the line.
  PttLine(KeyDevice& device, const std::atomic<int>* rest, double lead, double tail, bool holdCycle,
          Pacing& pacing, KeyDevice* log);
  ~PttLine();

  // Under lock(): before a key byte. A key-down with the line off raises it (after it has
  // been off minimumPttOff) and waits the lead; `waited` is then how long the key-down was
  // held back in seconds. 0 or an errno value.
  int beforeKey(bool down, double& waited);
  // Under lock(): after the key byte; a key-up starts the tail.
  void afterKey(bool down);
  // Under lock(): an audible tone that would begin to sound at `start` (not before now, on
  // the pacing clock) for `seconds`. With the line off by then it is raised at `start`, or
  // once it has been off minimumPttOff, and `begins` is the lead after the rise: the tone
  // must not sound before. A rise that lies ahead is left to the timer when `ahead` (the
  // device is handed its tones before it sounds them); otherwise this waits for it.
  int beforeTone(double start, double seconds, bool ahead, double& begins);
  // Does what is due: a drop the tail after the last key-up, a scheduled rise or drop.
  // Takes the lock; the timer's work, and the tests'.
  void dropIfDue();
  // A dialog waits: a cycle's hold ends, and the line drops the tail after the last key-up
  // (or the tone handed last as heard), at once when that is past; not while the key is
  // down. Takes the lock.
  void dropNow();
  // The cycle is over (a slot is waited for): the hold ends and the tail counts from the
  // last key-up. Takes the lock.
  void endHold();
  // A key was read: while the tail after the last key-up still runs, the hold ends (a
  // dialog it opens finds the line dropping on time; keyed at once, as in keyboard mode, the
  // key-down holds it again); read later, it stays (a slow typist in keyboard mode). Takes
  // the lock.
  void keyRead();
  // At the end, after the key's end bytes: stops the timer and drops the line.
  void finish();
  // The line's device is gone: nothing is written to it again, and the next key-down or
  // tone gets `error` (a lead being waited ends). From any thread; never waits.
  void lose(int error) noexcept;
  // The same from a signal handler: waits for a write the timer has begun, then writes,
  // unless the line's last write dropped it and was done (a line off is not written again).
  void dropFromSignal() noexcept;
  // Starts the thread that drops (and raises) the line on time; without it only writes,
  // dropNow and dropIfDue do.
  void startTimer();
  // Stops it; the line stays as it is.
  void stopTimer();

  // When something is next due (see dropIfDue), or a negative value for nothing or while
  // the line is being written: for tests that drive dropIfDue on virtual time.
  double dueAt();

  std::mutex& lock() { return guard; }
  bool on() const { return device.pttOn; }

 private:
  int write(bool on);
  void run();
  // Whether the line is up at `t` by what is written and scheduled, with no new rise.
  bool upAt(double t) const;
  // When the line was (or will be, by then) dropped, for a key-down at `t` it is not up for.
  double droppedFor(double t) const;
  // Raises the line for a key-down at `t`: returns when it rises (the key may go down the
  // lead after), or -1 and `error`.
  double raiseFor(double t, bool ahead, int& error);
  // The next time the timer has work, or a negative value for none.
  double nextDue() const;
  void doDue();

  KeyDevice& device;
  const std::atomic<int>* rest;
  double lead, tail;
  bool holdCycle;
  Pacing& pacing;
  KeyDevice* log;
  bool keyDown = false;
  bool holding = false;  // hold = cycle: a key-down since the last endHold or dropNow
  double upSince = 0;    // the last key-up, or the end of the last tone as heard
  double offSince = -1e9;
  double pendingRise = -1, pendingDrop = -1;  // scheduled for the timer; -1 for none
  int lateError = 0;                          // a scheduled rise that failed
  std::mutex guard;
  std::condition_variable wake;
  std::thread timer;
  bool stopping = false;
  // Between the timer and a signal handler, which cannot take the lock: whichever sets its
  // flag first is seen by the other.
  std::atomic<bool> timerWriting{false}, ending{false};
  // The last write dropped the line and is done: set after the write, cleared before one.
  std::atomic<bool> droppedOff{false};
  std::atomic<int> lostError{0};  // the device is gone (lose)
};

// The terminal with the PTT line dropped before each wait for a key (a dialog, a prompt):
// transmission stands still until the answer. Each key a poll reads is told (`keyRead`,
// PttLine::keyRead). Put it outside the paced terminal, so that both are told before the
// pacing waits.
std::unique_ptr<Terminal> pttTerminal(Terminal& terminal, std::function<void()> dropPtt,
                                      std::function<void()> keyRead);

// The slot clock with the hold of a cycle ended at the cycle's end and at each wait for a
// slot, and each wait ended by `lost` (the fault of a device the run keys through that is
// gone, or none).
std::unique_ptr<SlotClock> pttSlotClock(SlotClock& clock, std::function<void()> endHold,
                                        std::function<Fault()> lost);

}  // namespace dotward::linux_machine
