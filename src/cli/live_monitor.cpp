/*
 * Runs the listener on a background thread beside the keyer. startLiveMonitor turns the map's
 * wiring into an input, verdict files and a set-up, and the thread then calls listenOnce until
 * that returns false or the deleter raises `stopping`. The thread holds the keys, the log and the
 * status by reference, so they must outlive the returned pointer.
 */
#include "cli/live_monitor.h"

#include <pthread.h>
#include <sched.h>
#include <signal.h>

#include <atomic>
#include <ctime>
#include <thread>

#include "platform/linux/run/safe_shutdown.h"
#include "platform/linux/wiring/notices.h"

namespace dotward::cli {

using namespace linux_machine;

struct LiveMonitor {
  std::unique_ptr<AudioInput> input;
  std::unique_ptr<VerdictFiles> files;
  std::atomic<bool> stopping{false};
  std::thread thread;
};

void LiveMonitorDeleter::operator()(LiveMonitor* monitor) const {
  monitor->stopping = true;
  // `stopping` is read only between calls of listenOnce, so the join lasts until the current call
  // returns. If startLiveMonitor threw before the thread began, there is nothing to join.
  if (monitor->thread.joinable()) monitor->thread.join();
  delete monitor;
}

namespace {

// "12:41:07Z" for a time on the monotonic clock.
std::string utcOfMonotonic(double atS) {
  timespec mono{}, wall{};
  clock_gettime(CLOCK_MONOTONIC, &mono);
  clock_gettime(CLOCK_REALTIME, &wall);
  const double nowMono = static_cast<double>(mono.tv_sec) + mono.tv_nsec * 1e-9;
  // The distance from now carries over between the clocks: 100 s, seen when the monotonic clock
  // reads 160 and the wall clock 12:42:07, gives 12:41:07.
  const auto utc = static_cast<time_t>(static_cast<double>(wall.tv_sec) + (atS - nowMono));
  tm parts{};
  gmtime_r(&utc, &parts);
  char text[16];
  std::strftime(text, sizeof text, "%H:%M:%SZ", &parts);
  return text;
}

// The listener never competes with the keyer: normal priority whatever the keyer's, and
// the termination signals left to the keyer's thread, whose handler unkeys.
void becomeBackground() {
  sched_param normal{};
  pthread_setschedparam(pthread_self(), SCHED_OTHER, &normal);
  sigset_t all;
  sigfillset(&all);
  // These signals report a fault of the thread itself; blocked, they would end the process without
  // running a handler.
  for (int kept : {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT}) sigdelset(&all, kept);
  pthread_sigmask(SIG_BLOCK, &all, nullptr);
}

}  // namespace

LiveMonitorPtr startLiveMonitor(const MonitorWiring& wiring, Pacing& pacing, KeyRing& keys,
                                OperatorLog& log, listening::HeardStatus& status) {
  if (!wiring.enabled) return nullptr;
  LiveMonitorPtr monitor(new LiveMonitor);
  monitor->input = makeCapture(wiring, pacing);
  monitor->files = makeVerdictFiles(wiring.log, wiring.metrics);
  listening::ListenerSetup setup;
  setup.hearing.pitchHz = wiring.pitchHz;
  // A negative delay in the map becomes exactly -1; 250 ms becomes 0.25 s.
  setup.hearing.delayS = wiring.delayMs < 0 ? -1 : wiring.delayMs / 1000.0;
  setup.hearing.unheardWindows = static_cast<int>(wiring.unheard);
  setup.carrierStop = wiring.carrierStop;
  setup.inputName = wiring.describe();
  log.notice("monitor: listening to " + setup.inputName);
  LiveMonitor* m = monitor.get();
  m->thread = std::thread([m, setup, &keys, &log, &status] {
    becomeBackground();
    listening::ListenerParts parts{
        *m->input,
        keys,
        *m->files,
        log,
        [&status](const std::string& text) { status.heard(text); },
        utcOfMonotonic,
        [](const std::string& why) {
          logLine("monitor: carrier = stop: " + why +
                  "; the key and the PTT line are dropped and the keyer ends");
          endKeyingNow(carrierStopStatus);
        }};
    listening::Listener listener = listening::startListener(setup);
    listener.keepVerdicts = 16;  // a day's windows are in the table, not in memory
    while (!m->stopping && listening::listenOnce(listener, parts)) {
    }
  });
  return monitor;
}

}  // namespace dotward::cli
