// Console conventions: the screen model, printed items, prompts with their line editor
// and answer parser, the key poll, and the fatal error report.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.h"
#include "core/keyer.h"

namespace dotward {

enum class Separator { sameLine, nextZone, endLine };
enum class FieldKind { textField, singleField, integerField };

// One value of an accepted answer; the member matching the field's kind is set.
struct FieldValue {
  std::string text;
  float single = 0;
  int16_t integer = 0;
};

// Clears the text rows; cursor to row 1, column 1.
void clearScreen(Keyer& keyer);

// Writes bytes at the cursor, control codes acting as the console's table says, then
// shows the screen.
void writeText(Keyer& keyer, std::string_view bytes);

// Ends the line: the cursor to column 1 of the next row (once from the pending state).
void endLine(Keyer& keyer);

// Writes one item and its separator. A text that does not fit in the rest of the row
// starts on the next one (unless the cursor is in column 1); a number is written in the
// display form and one blank. nextZone goes on to column 15, 29, 43 or 57, or ends the
// line from column 57 on.
void printItem(Keyer& keyer, std::string_view text, Separator separator);
void printItem(Keyer& keyer, const char* text, Separator separator);
void printItem(Keyer& keyer, float number, Separator separator);
void printItem(Keyer& keyer, int16_t number, Separator separator);

// Why an answer was refused, or that it was accepted.
enum class AnswerStatus { accepted, redo, overflow, typeMismatch };
struct ParsedAnswer {
  AnswerStatus status = AnswerStatus::redo;
  std::vector<FieldValue> values;
};
// Parses an answer line against the field kinds (pure).
ParsedAnswer parseAnswer(std::string_view line, const std::vector<FieldKind>& kinds);

// Shows the prompt, edits the answer line and returns one value per field of an
// accepted answer, asking again on refusal. Does not return after Ctrl+C.
std::vector<FieldValue> promptInput(Keyer& keyer, std::string_view prompt,
                                    std::initializer_list<FieldKind> kinds, bool questionMark,
                                    bool stayOnLine);

// Exactly "Y" or "y".
bool isYes(std::string_view answer);

// Never waits: "", one character, or code 0 and the scan code.
std::string pollKey(Keyer& keyer);

// Writes the fatal report and ends the process (throws ProcessExit with fatalErrorStatus
// and the error's cause).
[[noreturn]] void reportFatalError(Keyer& keyer, const RuntimeError& error);

// The end of the fatal report, also used after Ctrl+C: unless the console is redirected,
// "Hit any key to return to system" and a wait for one key; then the tone stops and the
// process ends (throws `end`).
[[noreturn]] void endAfterFatalReport(Keyer& keyer, const ProcessExit& end);

}  // namespace dotward
