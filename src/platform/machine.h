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

// Seconds since midnight, advancing in steps of one 18.2 Hz tick, 0 again at midnight.
struct Clock {
  virtual ~Clock() = default;
  virtual float timeOfDay() = 0;
};

// The calibrated empty loop: runs floor(count) iterations of a single-precision counter
// (none for a count below 1). Calibration and keying both time this one routine.
struct SpinLoop {
  virtual ~SpinLoop() = default;
  virtual void spin(float count) = 0;
};

// One byte to a 16-bit I/O port number. Throws RuntimeError("Device unavailable") when
// the device wired to the port cannot be opened on first use.
struct IoPort {
  virtual ~IoPort() = default;
  virtual void write(uint16_t port, uint8_t byte) = 0;
};

// The PC speaker's tone generator with its queue of one sound. Frequencies are timer
// divisors (1193180 / f), durations periods of the 1193180/2048 Hz timer.
struct ToneGenerator {
  virtual ~ToneGenerator() = default;
  // Waits until the tone handed over before has ended, starts this one and returns.
  virtual void play(uint16_t divisor, uint16_t periods) = 0;
  // Stops every tone sounding or waiting, at once.
  virtual void stopAll() = 0;
  // Returns when no tone is sounding or waiting.
  virtual void waitIdle() = 0;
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
  std::string rowText(int r) const {
    return std::string(cells[r - 1].begin(), cells[r - 1].end());
  }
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
  // True when input or output is not a terminal.
  virtual bool redirected() = 0;
  // Drops every key typed ahead.
  virtual void discardTypeAhead() = 0;
  // The short pause of the fatal report before it waits for a key.
  virtual void pauseBriefly() = 0;
};

// A sequential file being read.
struct InputFile {
  virtual ~InputFile() = default;
  // Reads up to n bytes; returns the count (0 at the end) or -errno.
  virtual long read(char* buffer, long n) = 0;
};

// A file being written. Its bytes reach the named file only through commit(), which makes
// them durable and puts them in place in one step; a file dropped uncommitted leaves the
// previous file as it was.
struct OutputFile {
  virtual ~OutputFile() = default;
  // Returns 0 or an errno value.
  virtual int write(std::string_view bytes) = 0;
  virtual int commit() = 0;
};

// Files by name, relative to the current directory. Errors are errno values, which the
// system turns into its own message texts in one place.
struct FileSystem {
  virtual ~FileSystem() = default;
  virtual std::unique_ptr<InputFile> openRead(const std::string& name, int& error) = 0;
  virtual std::unique_ptr<OutputFile> openWrite(const std::string& name, int& error) = 0;
};

// Everything the system needs from outside.
struct Machine {
  Clock& clock;
  SpinLoop& spinLoop;
  IoPort& port;
  ToneGenerator& tone;
  Terminal& terminal;
  FileSystem& files;
};

}  // namespace dotward
