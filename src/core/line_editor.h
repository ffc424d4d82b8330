// The line editor of prompts: the answer line, its keys, and the answer shown and
// redrawn in place where it is typed.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "core/keyer.h"

namespace dotward {

// The longest answer line.
inline constexpr std::size_t maxAnswerLength = 255;

// The answer being edited: its text, the cursor position in it (0 to its length) and the
// insert mode flag. Every prompt starts with the default value.
struct AnswerLine {
  std::string text;
  std::size_t cursor = 0;
  bool insert = false;
};

enum class KeyOutcome { editing, accepted, interrupted };

// What one key did to the answer line.
struct KeyEffect {
  KeyOutcome outcome = KeyOutcome::editing;
  bool bell = false;  // the key was refused or is one of the bell keys
};

// Applies one key, in pollKey's form, to the answer line (pure).
KeyEffect applyKey(AnswerLine& line, std::string_view key);

// Reads an answer line from the keyboard, starting at the cursor, and leaves the cursor
// right after the answer text. Ctrl+C ends the process after "*Break*"; the end of input
// is the run-time error "Input past end of file".
std::string readAnswerLine(Keyer& keyer);

}  // namespace dotward
