// The machine's side of hearing the beacon: a receiver's audio with its time, the key
// changes the keying made, and the files the verdicts go to. The listener (src/listening)
// runs on these, so that the real machine and the simulated one hear it alike.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/machine.h"

namespace dotward {

// A block of a receiver's audio: mono samples at full scale +-1, and the time of its first
// sample on the key log's clock (CLOCK_MONOTONIC on Linux, virtual time simulated).
struct AudioBlock {
  std::vector<float> samples;
  double startS = 0;
};

enum class AudioRead : uint8_t {
  audio,  // `block` holds samples
  quiet,  // nothing came (a stalled writer): `block.startS` is now, the samples empty
  lost,   // the input went away (a device unplugged, a writer closed): quiet until it is back
  ended,  // a recording's end: nothing more will come
};

struct AudioInput {
  virtual ~AudioInput() = default;
  // Samples per second.
  virtual double rate() = 0;
  // Waits a short while (a tenth of a second or so) for audio and returns what came. On
  // `lost`, `problem` says why ("alsa hw:1: No such device"); the input tries to open
  // again at later calls.
  virtual AudioRead read(AudioBlock& block, std::string& problem) = 0;
};

// A change of the key as the keying made it, on the audio's clock.
struct KeyChange {
  double atS = 0;
  bool down = false;
};

// The key changes made since the last call, oldest first. The keying puts them in without
// ever waiting for the listener.
struct KeyFeed {
  virtual ~KeyFeed() = default;
  virtual void take(std::vector<KeyChange>& out) = 0;
};

// Where the verdicts go: a table that grows by whole rows and a file replaced whole.
struct VerdictFiles {
  virtual ~VerdictFiles() = default;
  // Appends `row`, after `header` when the table is new or empty. A fault when it cannot.
  virtual Fault appendRow(std::string_view header, std::string_view row) = 0;
  // Replaces the metrics file with `text` in one step. A fault when it cannot.
  virtual Fault replaceMetrics(std::string_view text) = 0;
};

}  // namespace dotward
