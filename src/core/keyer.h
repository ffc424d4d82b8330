// The records the whole system works on: the persisted settings, the state of one run,
// and the context that ties them to the console and the machine.
#pragma once

#include <array>
#include <cstdint>
#include <string>

#include "platform/machine.h"

namespace dotward {

// A tone too high to hear, used for every timed silence on the speaker.
inline constexpr float inaudibleFrequency = 32767.0f;

// What DOTWARD.CFG keeps, in file order.
struct Settings {
  std::string identifier;
  float speakerOutput = 1;  // nonzero: speaker; 0: the I/O port
  float sidetoneFrequency = 800;
  float fastWpm = 13;
  float slowWpm = 5;
  float portAddress = 764;
  int16_t keyDownValue = 1;
  int16_t keyUpValue = 2;
  float longDashEnabled = 0;
  float longDashSeconds = 0;
};

// The timing of one code speed.
struct TimingSet {
  float dotTicks = 0;
  float dotLoops = 0;
  float charGapLoops = 0;
  float wordGapLoops = 0;
};

inline constexpr int morseTableSize = 52;
using MorseTable = std::array<std::string, morseTableSize>;

// What lives for one run only.
struct RunState {
  std::string message;
  std::string currentText;
  float textPosition = 0;
  float toneFrequency = 0;
  std::string portLabel;
  float speedFactor = 0;
  bool keyboardMode = false;
  float calibrationBlocks = 0;
  float secondsPerLoopBlock = 0;
  float secondsPerLookup = 0;
  TimingSet fastTiming;
  TimingSet currentTiming;
  MorseTable morseTable;
};

// How sendText goes on after a command key: with the next character, by abandoning the
// rest of the text, by restarting the text, or by drawing the main screen again and
// restarting the cycle.
enum class CommandOutcome { nextCharacter, abandonText, restartText, restartCycle };

// The one-character text of code 28: no command key was waiting.
inline constexpr char noKeyMarker = 28;

// The console: the screen model with its cursor.
struct Console {
  Screen screen;
};

// The context every operation works in.
struct Keyer {
  Settings settings;
  RunState state;
  Console console;
  Machine& machine;

  explicit Keyer(Machine& m) : machine(m) {}
};

}  // namespace dotward
