#include "platform/linux/ports/ptt.h"

#include <signal.h>

#include <chrono>

namespace dotward::linux_machine {

namespace {
constexpr double pollStretch = 1e-3;  // longer than a sleep wakes late on a loaded machine
}  // namespace

PttLine::PttLine(KeyDevice& d, const std::atomic<int>* r, double l, double t, Pacing& p,
                 KeyDevice* k)
    : device(d), rest(r), lead(l), tail(t), pacing(p), log(k) {}

PttLine::~PttLine() { stopTimer(); }

int PttLine::write(bool on) {
  droppedOff = false;  // until this write is done, a signal's shutdown writes the line off
  const int restByte = rest != nullptr ? rest->load() : -1;
  if (int error = device.open()) return error;
  const int error = device.writePtt(on, static_cast<uint8_t>(restByte < 0 ? 0 : restByte));
  if (log != nullptr && log->opened) log->writePtt(on, 0);
  droppedOff = !on && error == 0;
  return error;
}

int PttLine::beforeKey(bool down, double& waited) {
  waited = 0;
  if (!down || device.pttOn) return 0;
  if (int error = write(true)) return error;
  // From the moment the line is up; a sleep wakes late, so the last stretch is polled.
  double now = pacing.now();
  const double until = now + lead;
  if (lead > pollStretch) pacing.sleepUntil(until - pollStretch);
  for (double before = now; (now = pacing.now()) < until; before = now)
    if (now == before) pacing.sleepUntil(until);  // a clock that does not move by itself
  waited = lead;
  return 0;
}

void PttLine::afterKey(bool down) {
  const bool wasDown = keyDown;
  keyDown = down;
  if (down || !wasDown) return;
  upSince = pacing.now();
  wake.notify_one();
}

void PttLine::dropIfDue() {
  std::lock_guard<std::mutex> held(guard);
  if (!device.pttOn || keyDown || pacing.now() < upSince + tail) return;
  timerWriting = true;
  if (!ending) write(false);
  timerWriting = false;
}

void PttLine::dropNow() {
  std::lock_guard<std::mutex> held(guard);
  if (device.pttOn && !keyDown) write(false);
}

void PttLine::finish() {
  stopTimer();
  std::lock_guard<std::mutex> held(guard);
  ending = true;
  if (device.opened && device.pttOn) write(false);
}

void PttLine::dropFromSignal() noexcept {
  ending = true;
  while (timerWriting) {
  }
  if (!device.opened || droppedOff) return;
  const int restByte = rest != nullptr ? rest->load() : -1;
  device.writePttFromSignal(false, static_cast<uint8_t>(restByte < 0 ? 0 : restByte));
  if (log != nullptr) log->writePttFromSignal(false, 0);
}

void PttLine::startTimer() {
  if (timer.joinable()) return;
  // The keyer's signals are for the main thread, whose handler releases the ports.
  sigset_t all, previous;
  sigfillset(&all);
  pthread_sigmask(SIG_SETMASK, &all, &previous);
  stopping = false;
  timer = std::thread([this] { run(); });
  pthread_sigmask(SIG_SETMASK, &previous, nullptr);
}

void PttLine::stopTimer() {
  if (!timer.joinable()) return;
  {
    std::lock_guard<std::mutex> held(guard);
    stopping = true;
  }
  wake.notify_one();
  timer.join();
}

void PttLine::run() {
  std::unique_lock<std::mutex> held(guard);
  while (!stopping) {
    if (!device.pttOn || keyDown) {
      wake.wait(held);
      continue;
    }
    const double left = upSince + tail - pacing.now();
    if (left > 0) {
      wake.wait_for(held, std::chrono::duration<double>(left));
      continue;
    }
    held.unlock();
    dropIfDue();
    held.lock();
  }
}

namespace {

struct PttTerminal : Terminal {
  Terminal& terminal;
  std::function<void()> dropPtt;
  PttTerminal(Terminal& t, std::function<void()> d) : terminal(t), dropPtt(std::move(d)) {}
  void present(const Screen& screen) override { terminal.present(screen); }
  void bell() override { terminal.bell(); }
  std::string pollKey() override { return terminal.pollKey(); }
  std::optional<std::string> waitKey() override {
    dropPtt();
    return terminal.waitKey();
  }
  bool redirected() override { return terminal.redirected(); }
  void discardTypeAhead() override { terminal.discardTypeAhead(); }
  void pauseBriefly() override { terminal.pauseBriefly(); }
};

}  // namespace

std::unique_ptr<Terminal> pttTerminal(Terminal& terminal, std::function<void()> dropPtt) {
  return std::make_unique<PttTerminal>(terminal, std::move(dropPtt));
}

}  // namespace dotward::linux_machine
