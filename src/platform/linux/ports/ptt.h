// The PTT line ([ptt] in the device map): raised `lead` before the first key-down after
// the key has been up longer than `tail`, dropped `tail` after the last key-up, and
// dropped with the key at every end. The key never goes down while it is off: the
// key-down waits the lead out. A small thread drops it on time while nothing is written
// (a long pause, a dialog waiting for its answer); every end stops that thread first.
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

class PttLine {
 public:
  // `device` carries the line (the bits `device.pttMask`); `rest` is the key-up byte of the
  // port that shares the device (-1: none, the other lines 0); `log`, when not null, gets
  // each PTT write too. All must outlive the line.
  PttLine(KeyDevice& device, const std::atomic<int>* rest, double lead, double tail, Pacing& pacing,
          KeyDevice* log);
  ~PttLine();

  // Under lock(): before a key byte. A key-down with the line off raises it and waits the
  // lead; `waited` is then the lead in seconds. 0 or an errno value.
  int beforeKey(bool down, double& waited);
  // Under lock(): after the key byte; a key-up starts the tail.
  void afterKey(bool down);
  // Drops the line when the key has been up for the tail. Takes the lock; the timer's
  // work, and the tests'.
  void dropIfDue();
  // Drops the line now, the key being up (a dialog waits). Takes the lock.
  void dropNow();
  // At the end, after the key's end bytes: stops the timer and drops the line.
  void finish();
  // The same from a signal handler: waits for a drop the timer has begun, then writes,
  // unless the line's last write dropped it and was done (a line off is not written again).
  void dropFromSignal() noexcept;
  // Starts the thread that drops the line on time; without it only writes and dropNow do.
  void startTimer();
  // Stops it; the line stays as it is.
  void stopTimer();

  std::mutex& lock() { return guard; }
  bool on() const { return device.pttOn; }

 private:
  int write(bool on);
  void run();

  KeyDevice& device;
  const std::atomic<int>* rest;
  double lead, tail;
  Pacing& pacing;
  KeyDevice* log;
  bool keyDown = false;
  double upSince = 0;
  std::mutex guard;
  std::condition_variable wake;
  std::thread timer;
  bool stopping = false;
  // Between the timer and a signal handler, which cannot take the lock: whichever sets its
  // flag first is seen by the other.
  std::atomic<bool> timerWriting{false}, ending{false};
  // The last write dropped the line and is done: set after the write, cleared before one.
  std::atomic<bool> droppedOff{false};
};

// The terminal with the PTT line dropped before each wait for a key (a dialog, a prompt):
// transmission stands still until the answer.
std::unique_ptr<Terminal> pttTerminal(Terminal& terminal, std::function<void()> dropPtt);

}  // namespace dotward::linux_machine
