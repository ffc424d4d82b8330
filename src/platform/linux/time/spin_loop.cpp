/*
 * Busy-waits by counting one float up to a capped count, since from 2^24 adding 1 changes nothing.
 */
#include "platform/linux/service/systemd_notify.h"
#include "platform/linux/time/clock.h"
#include "platform/timer.h"

namespace dotward::linux_machine {

void CpuSpinLoop::spin(float count) {
  if (count > timer::longestSpin) count = timer::longestSpin;
  counter = 1;
  while (counter <= count) counter = counter + 1;
  watchdogPing();
}

}  // namespace dotward::linux_machine
