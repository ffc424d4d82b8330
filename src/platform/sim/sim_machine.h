// The simulated machine: virtual time, recorded port writes and tones, scripted keys.
// Nothing here sleeps; waiting moves the virtual clock. Public logs are for assertions.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/machine.h"
#include "platform/sim/sim_files.h"

namespace dotward::sim {

// Thrown when the script is exhausted or virtual time passes the bound; only the test
// harness catches it.
struct ScenarioEnd {
  std::string why;
};

// Virtual time, seconds since the scenario began.
struct World {
  double now = 0;
  double bound = 3600;              // seconds of virtual time before the scenario ends
  double startOfDay = 12 * 3600.0;  // the time of day at which the scenario begins
  // Called each time virtual time reaches the next multiple of `watchEvery` (0: never), so
  // that a test can look at a long run while it goes on.
  std::function<void()> watch;
  double watchEvery = 0;
  double nextWatch = 0;
  void advanceTo(double t);
  void advanceBy(double dt) { advanceTo(now + dt); }
};

// Virtual time moves only through the spin loop, the tone generator and the terminal, so
// a reading taken at the same virtual time as the one before first moves it on by
// `pollCost`: a loop that only polls the clock ends, as on a real machine.
struct SimClock : Clock {
  World& world;
  double pollCost = 1e-4;
  double lastReading = -1;  // virtual time of the last reading
  explicit SimClock(World& w) : world(w) {}
  float timeOfDay() override;
};

// Each iteration costs `secondsPerIteration` of virtual time.
struct SimSpinLoop : SpinLoop {
  World& world;
  double secondsPerIteration = 1e-8;
  long long iterations = 0;
  explicit SimSpinLoop(World& w) : world(w) {}
  void spin(float count) override;
};

struct PortWrite {
  double time;
  uint16_t port;
  uint8_t byte;
};

// A log that keeps at least its newest `keep` entries (SIZE_MAX: all of them) and drops
// older ones in batches; `dropped` counts what it dropped, so `dropped + size()` is the
// number of entries ever logged.
template <class Log>
void trimLog(Log& log, std::size_t keep, long long& dropped) {
  if (keep == SIZE_MAX || log.size() <= keep) return;
  const std::size_t excess = log.size() - keep;
  if (excess < std::max<std::size_t>(keep, 256)) return;
  log.erase(log.begin(), log.begin() + static_cast<std::ptrdiff_t>(excess));
  dropped += static_cast<long long>(excess);
}

struct SimPort : IoPort {
  World& world;
  std::vector<PortWrite> writes;
  std::size_t keep = SIZE_MAX;  // bound of `writes`, see trimLog
  long long dropped = 0;
  std::map<uint16_t, uint8_t> releaseBytes;  // each port's release byte of its last write
  bool failToOpen = false;                   // every write fails as a device that cannot be opened
  // Told of each write's key state (down: the byte is not the release byte), as the
  // keying makes it; nothing when unset.
  std::function<void(double at, bool down)> onKey;
  explicit SimPort(World& w) : world(w) {}
  Fault write(uint16_t port, uint8_t byte, uint8_t releaseByte) override;
};

struct ToneEvent {
  double start;
  uint16_t divisor;
  uint16_t periods;
  double end;  // start + periods of the 1193180/2048 Hz timer, or the time it was stopped
};

struct SimTone : ToneGenerator {
  World& world;
  std::vector<ToneEvent> timeline;
  std::vector<double> stops;    // times of stopAll()
  std::size_t keep = SIZE_MAX;  // bound of `timeline` and `stops`, at least 1, see trimLog
  long long dropped = 0, droppedStops = 0;
  explicit SimTone(World& w) : world(w) {}
  Fault play(uint16_t divisor, uint16_t periods) override;
  void stopAll() override;
  void waitIdle() override;
  double busyUntil() const { return timeline.empty() ? 0 : timeline.back().end; }
  // A sound card's queue: the timeline is when tones are handed, each heard this much later.
  double heardLater = 0;
  // Told of each audible tone as it will be heard (heardLater included); nothing when unset.
  std::function<void(double start, double end)> onTone;
  double latency() override { return heardLater; }
};

struct ScriptedKey {
  double availableAt;
  std::string key;
};

struct SimTerminal : Terminal {
  World& world;
  std::deque<ScriptedKey> keys;
  bool isRedirected = false;
  // At the end of the script: when true, waitKey reports the end of input (as a closed
  // pipe would); otherwise the scenario ends.
  bool endOfInputAtEnd = false;
  std::vector<std::string> rows = std::vector<std::string>(Screen::rows, std::string(80, ' '));
  int cursorRow = 1, cursorColumn = 1;
  std::string stream;  // everything written, in the redirected stream form
  std::vector<double> bells;
  std::size_t keep = SIZE_MAX;  // bound of `stream` (in bytes) and `bells`, see trimLog
  long long dropped = 0, droppedBells = 0;
  int presents = 0;

  explicit SimTerminal(World& w) : world(w) {}
  // Queues each character of text as a key available from time `at` (default: now).
  void type(const std::string& text, double at = -1);
  void typeKey(const std::string& key, double at = -1);
  void present(const Screen& screen) override;
  void bell() override;
  std::string pollKey() override;
  std::optional<std::string> waitKey() override;
  bool redirected() override { return isRedirected; }
  void discardTypeAhead() override;
  void pauseBriefly() override { world.advanceBy(0.1); }
  // The 24 text rows with trailing blanks removed, for readable assertions.
  std::vector<std::string> trimmedRows() const;
};

// What the beacon told its service manager, with the virtual time of each call.
struct SupervisorNote {
  double time;
  std::string text;  // "READY" for ready(), else the status line
};

struct SimSupervisor : Supervisor {
  World& world;
  std::vector<SupervisorNote> notes;
  std::size_t keep = SIZE_MAX;  // bound of `notes`, see trimLog; 0 keeps none at all
  long long dropped = 0;
  explicit SimSupervisor(World& w) : world(w) {}
  void ready() override { note("READY"); }
  void status(std::string_view text) override { note(std::string(text)); }
  void note(std::string text) {
    if (keep == 0) {
      dropped += 1;
      return;
    }
    notes.push_back({world.now, std::move(text)});
    trimLog(notes, keep, dropped);
  }
};

// A change of the simulated wall clock at a virtual time: a step of the clock (seconds,
// either way) and, when `sync` is set, the kernel's new word on it.
struct ClockEvent {
  double at;
  double step = 0;
  std::optional<ClockSync> sync;
};

// The UTC wall clock on virtual time: `utcAtStart` at virtual time 0 (by default
// 2026-12-26 12:00:00Z, the hour of World::startOfDay), moved by the steps of `events` as
// virtual time reaches them. A sleep ends at its instant, at a step, or when a scripted key becomes
// available.
struct SimSlotClock : SlotClock {
  World& world;
  SimTerminal& terminal;
  int64_t utcAtStart = (20813 * 86400LL + 12 * 3600) * 1'000'000'000;  // ns since the epoch
  ClockSync kernel{true, 0.001};
  std::deque<ClockEvent> events;  // in order of `at`
  std::vector<std::string> notices;
  std::vector<double> syncAsked;    // virtual times the kernel was asked
  std::vector<double> cyclesEnded;  // virtual times each cycle's end was told
  long long sleeps = 0;
  // A device lost from this virtual time on: every sleep from then gives `lost`.
  double lostFrom = -1;
  Fault lost;
  SimSlotClock(World& w, SimTerminal& t) : world(w), terminal(t) {}
  // The virtual time at which the wall clock reads `utc` (nanoseconds), with no further step.
  double virtualTimeOf(int64_t utc) const { return static_cast<double>(utc - utcAtStart) * 1e-9; }
  int64_t utcNanoseconds() override;
  ClockSync sync() override;
  Fault sleepUntil(int64_t utc) override;
  void cycleEnded() override { cyclesEnded.push_back(world.now); }
  void notice(const std::string& text) override { notices.push_back(text); }

 private:
  void applyEvents();
};

// The operator's log: every notice, in order.
struct SimLog : OperatorLog {
  std::vector<std::string> notices;
  void notice(const std::string& text) override { notices.push_back(text); }
};

// A machine made of the simulated parts, its files in memory.
struct SimMachine {
  World world;
  SimClock clock{world};
  SimSpinLoop spinLoop{world};
  SimPort port{world};
  SimTone tone{world};
  SimTerminal terminal{world};
  SimFiles files;
  SimLog log;
  SimSupervisor supervisor{world};
  Machine machine{clock, spinLoop, port, tone, terminal, files, log, supervisor};
  SimSlotClock slotClock{world, terminal};
  TimeSlots slots{SlotSchedule{}, slotClock};
  // Makes the cycle keep `schedule` on the simulated wall clock.
  void keepSlots(const SlotSchedule& schedule) {
    slots.schedule = schedule;
    machine.timeSlots = &slots;
  }
};

}  // namespace dotward::sim
