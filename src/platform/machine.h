// The machine the keyer runs on, cut into small interfaces so that the system can be
// run on real devices or on the simulated machine of the tests. The system reaches the
// outside world only through these; it validates every value before calling them.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace dotward {

// What kind of failure a device or file met, in terms the system has a message for.
enum class FaultKind : uint8_t {
  none,
  fileNotFound,  // the file itself is absent
  pathNotFound,  // a folder on its path is absent or not a folder
  permissionDenied,
  accessConflict,  // a folder, a busy file, or a name in the way
  badName,
  diskFull,
  tooManyFiles,
  ioError,
  deviceUnavailable,  // a keying or tone device that cannot be opened or driven
  notReady,           // no medium in the drive
  mediaError,
  outOfMemory,
  other,
};

// A device or file that failed: the kind, which device or file ("port 2FCH: serial
// /dev/ttyS1", "DOTWARD.CFG"), and the operating system's own error number and text
// (0 and "" when the failure had none). The machine returns it; the system turns it into
// its own message and raises it, so the machine never raises the system's errors.
struct Fault {
  FaultKind kind = FaultKind::none;
  std::string subject;
  int osError = 0;
  std::string osText;
  explicit operator bool() const { return kind != FaultKind::none; }
};

// Seconds since midnight, advancing in steps of one 18.2 Hz tick, 0 again at midnight.
struct Clock {
  virtual ~Clock() = default;
  virtual float timeOfDay() = 0;
};

// The calibrated empty loop: runs timer::spinIterations(count) iterations, each of one
// fixed cost. Calibration and keying both time this one routine.
struct SpinLoop {
  virtual ~SpinLoop() = default;
  virtual void spin(float count) = 0;
};

// One byte to a 16-bit I/O port number. `releaseByte` is the port's key-up value in force
// at this write: whatever ends the program, every port written is left at the release
// byte of its last write. A fault when the device wired to the port cannot be opened on
// first use or cannot be driven; the byte then did not reach the port.
struct IoPort {
  virtual ~IoPort() = default;
  virtual Fault write(uint16_t port, uint8_t byte, uint8_t releaseByte) = 0;
};

// The PC speaker's tone generator with its queue of one sound. Frequencies are timer
// divisors (1193180 / f), durations periods of the 1193180/2048 Hz timer.
struct ToneGenerator {
  virtual ~ToneGenerator() = default;
  // Waits until the tone handed over before has ended, starts this one and returns; a
  // fault when the sound device cannot be opened or fails.
  virtual Fault play(uint16_t divisor, uint16_t periods) = 0;
  // Stops every tone sounding or waiting, at once.
  virtual void stopAll() = 0;
  // Returns when no tone is sounding or waiting.
  virtual void waitIdle() = 0;
  // Seconds from handing a tone while nothing sounds to its being heard (a sound card's
  // queue), the same for every such tone; 0 where a tone sounds as it is handed.
  virtual double latency() { return 0; }
  // Asks that the next tone handed while nothing sounds be heard `seconds` from now
  // instead of latency() after it is handed, where the queue still lets it (a slot start
  // kept though the tone comes a little late); the next tone or stopAll() clears it.
  virtual void firstHeardIn(double) {}
};

// The console's screen model: 24 text rows of 80 PC character-set bytes and the cursor.
// `column` is 81 in the pending state after a character written in column 80.
// `stream` collects what was written since the last present(), as a plain byte stream in
// which every move to a new row is one '\n' (the form of a redirected console).
struct Screen {
  static constexpr int columns = 80;
  static constexpr int rows = 24;
  std::array<std::array<uint8_t, columns>, rows> cells{};
  int row = 1;
  int column = 1;
  std::string stream;

  Screen() {
    for (auto& r : cells) r.fill(' ');
  }
  // Row r (1-based) as a string of 80 bytes.
  std::string rowText(int r) const { return std::string(cells[r - 1].begin(), cells[r - 1].end()); }
};

// The text console and keyboard.
struct Terminal {
  virtual ~Terminal() = default;
  // Shows the screen (a terminal draws the cells and cursor; a redirected console writes
  // screen.stream). The caller clears screen.stream afterwards.
  virtual void present(const Screen& screen) = 0;
  virtual void bell() = 0;
  // Never waits: "" when no key is waiting, one byte for an ordinary key, or "\0" plus
  // the PC scan code for an extended key.
  virtual std::string pollKey() = 0;
  // Waits for the next key, in pollKey's form; nullopt at the end of input.
  virtual std::optional<std::string> waitKey() = 0;
  // True when nobody can answer a prompt here: input or output is not a terminal, or the
  // program runs unattended.
  virtual bool redirected() = 0;
  // Drops every key typed ahead.
  virtual void discardTypeAhead() = 0;
  // The short pause of the fatal report before it waits for a key.
  virtual void pauseBriefly() = 0;
};

// A sequential file being read.
struct InputFile {
  virtual ~InputFile() = default;
  // Reads up to n bytes; returns the count (0 at the end), or -1 with `fault` set.
  virtual long read(char* buffer, long n, Fault& fault) = 0;
};

// A file being written. Its bytes reach the named file only through commit(), which makes
// them durable and puts them in place in one step; a file dropped uncommitted leaves the
// previous file as it was.
struct OutputFile {
  virtual ~OutputFile() = default;
  // An empty fault when the bytes were taken.
  virtual Fault write(std::string_view bytes) = 0;
  virtual Fault commit() = 0;
};

// Files by name, relative to the current directory. A file that cannot be opened gives
// nullptr and `fault`, which the system turns into its own message text in one place.
struct FileSystem {
  virtual ~FileSystem() = default;
  virtual std::unique_ptr<InputFile> openRead(const std::string& name, Fault& fault) = 0;
  virtual std::unique_ptr<OutputFile> openWrite(const std::string& name, Fault& fault) = 0;
  // A file the operator named for a message (W): as openWrite, except that a machine keeps
  // its own files from it (the settings, its wiring, the files keying writes) with an
  // access fault naming why.
  virtual std::unique_ptr<OutputFile> openWriteNamed(const std::string& name, Fault& fault) {
    return openWrite(name, fault);
  }
};

// The service manager that supervises an unattended beacon, told what the beacon is doing.
// Neither call waits or fails; where no service manager watches, both do nothing.
struct Supervisor {
  virtual ~Supervisor() = default;
  // Start-up is over (the loops calibrated, the settings read): keying begins.
  virtual void ready() = 0;
  // One line of free text on what the beacon does now, shown by the service manager
  // until the next; it replaces the one before.
  virtual void status(std::string_view text) = 0;
};

// A supervisor that is told nothing, for a machine that has no service manager.
inline Supervisor& unsupervised() {
  struct Nobody : Supervisor {
    void ready() override {}
    void status(std::string_view) override {}
  };
  static Nobody nobody;
  return nobody;
}

// A beacon's turn of a UTC cycle: a cycle starts at every instant whose seconds since
// 00:00 UTC, less `offset`, are a multiple of `period`, the count starting again each day.
struct SlotSchedule {
  int32_t period = 60;       // seconds, 1 to 86400
  int32_t offset = 0;        // seconds, 0 <= offset < period
  bool requireSync = true;   // skip every slot the kernel's clock is not fit for
  int32_t maxErrorMs = 100;  // the largest estimated error a fit clock may have
};

// The kernel's word on the wall clock.
struct ClockSync {
  bool synchronised = false;
  double estimatedErrorSeconds = 0;
};

// The UTC wall clock for a beacon on time slots. Instants are nanoseconds since
// 1970-01-01 00:00 UTC in POSIX time (every day 86400 s).
struct SlotClock {
  virtual ~SlotClock() = default;
  virtual int64_t utcNanoseconds() = 0;
  virtual ClockSync sync() = 0;
  // Sleeps until the wall clock reads `utc`, or less: it may return early (a key is
  // waiting, a slice of the wait has passed, the clock was stepped), so the caller reads
  // the clock again. Never spins. A fault when the machine has lost a device the run keys
  // through (unplugged while it waits): the run cannot go on.
  virtual Fault sleepUntil(int64_t utc) = 0;
  // A cycle's keying is over: nothing is keyed before the next slot start. Told first at the
  // cycle's end, before anything is waited for there; never waits.
  virtual void cycleEnded() {}
  // One line for the operator's log.
  virtual void notice(const std::string& text) = 0;
};

struct TimeSlots {
  SlotSchedule schedule;
  SlotClock& clock;
};

// The operator's log beside the screen (a service's journal): what the screen does not say.
// A notice is one line of text without its end; it may be dropped where nobody reads it.
struct OperatorLog {
  virtual ~OperatorLog() = default;
  virtual void notice(const std::string& text) = 0;
};

// Everything the system needs from outside.
struct Machine {
  Clock& clock;
  SpinLoop& spinLoop;
  IoPort& port;
  ToneGenerator& tone;
  Terminal& terminal;
  FileSystem& files;
  OperatorLog& log;
  Supervisor& supervisor = unsupervised();
  // The time slots the cycle keeps; nullptr: the cycle runs free.
  const TimeSlots* timeSlots = nullptr;
  // A message file read at start-up as the R command reads one; "": the message starts empty.
  std::string messageFile = {};
};

}  // namespace dotward
