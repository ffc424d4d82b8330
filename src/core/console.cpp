/*
 * Output is put into the screen model first and reaches the terminal when the model is presented,
 * normally once at the end of an operation. Printed items, prompts and the fatal report all go
 * through the same byte writer, which sorts bells, cursor codes and characters. A prompt loops
 * through writing, line editing and parsing until the answer is accepted. The fatal paths leave by
 * throwing ProcessExit after the tone has been stopped.
 */
#include "core/console.h"

#include "core/line_editor.h"
#include "core/numeric.h"
#include "core/screen_model.h"

namespace dotward {

namespace {

// Shows the screen after an output operation; the stream then starts afresh.
void show(Keyer& keyer) {
  // Presenting comes before clearing because the terminal is handed the screen with the stream
  // still in it.
  keyer.machine.terminal.present(keyer.console.screen);
  keyer.console.screen.stream.clear();
}

// Writes bytes without showing the screen at the end.
void write(Keyer& keyer, std::string_view bytes) {
  Screen& s = keyer.console.screen;
  for (char c : bytes) {
    const auto code = static_cast<uint8_t>(c);
    if (code == 7) {
      // The bell follows the text before it and every tone still playing or waiting.
      show(keyer);
      // The wait comes after the show, so the text before the bell is visible while the tone plays
      // out.
      keyer.machine.tone.waitIdle();
      keyer.machine.terminal.bell();
    } else if (movesCursor(code)) {
      applyControl(s, code);
    } else {
      putCharacter(s, code);
    }
  }
}

void writeLine(Keyer& keyer, std::string_view bytes) {
  write(keyer, bytes);
  lineEnd(keyer.console.screen);
}

}  // namespace

void clearScreen(Keyer& keyer) {
  clearRows(keyer.console.screen);
  show(keyer);
}

void writeText(Keyer& keyer, std::string_view bytes) {
  write(keyer, bytes);
  show(keyer);
}

void endLine(Keyer& keyer) {
  lineEnd(keyer.console.screen);
  show(keyer);
}

void printItem(Keyer& keyer, std::string_view text, Separator separator) {
  Screen& s = keyer.console.screen;
  // Column 78 leaves 3 places, and the pending column 81 leaves 0. An empty text always fits, so
  // it never causes a line end of its own.
  const int room = Screen::columns + 1 - s.column;
  if (static_cast<int>(text.size()) > room && s.column != 1) lineEnd(s);
  write(keyer, text);
  switch (separator) {
    case Separator::sameLine:
      break;
    case Separator::endLine:
      lineEnd(s);
      break;
    case Separator::nextZone: {
      const int c = s.column - 1;
      // d is the distance to the next zone start, 1 to 14. From column 52, c is 51 and d is 5,
      // which leads to column 57. From column 57, d is 14 but only 24 columns are left where 28
      // are needed, so the line ends.
      const int d = 14 - c % 14;
      if (Screen::columns - c >= d + 14) {
        write(keyer, std::string(d, ' '));
      } else if (s.column != 1) {
        lineEnd(s);
      }
      break;
    }
  }
  show(keyer);
}

void printItem(Keyer& keyer, const char* text, Separator separator) {
  printItem(keyer, std::string_view(text), separator);
}
void printItem(Keyer& keyer, float number, Separator separator) {
  // The blank is added before the fit is tested, so it counts towards the number's width.
  printItem(keyer, formatNumber(number) + " ", separator);
}
void printItem(Keyer& keyer, int16_t number, Separator separator) {
  printItem(keyer, formatNumber(number) + " ", separator);
}

std::vector<FieldValue> promptInput(Keyer& keyer, std::string_view prompt,
                                    std::initializer_list<FieldKind> kinds, bool questionMark,
                                    bool stayOnLine) {
  const std::vector<FieldKind> fieldKinds(kinds);
  for (;;) {
    write(keyer, prompt);
    if (questionMark) write(keyer, "? ");
    show(keyer);
    const std::string answer = readAnswerLine(keyer);
    if (!stayOnLine) lineEnd(keyer.console.screen);
    ParsedAnswer parsed = parseAnswer(answer, fieldKinds);
    if (parsed.status == AnswerStatus::accepted) {
      show(keyer);
      return std::move(parsed.values);
    }
    Screen& s = keyer.console.screen;
    // Unless the cursor stayed on the answer's line, this is the second line end in a row and
    // leaves an empty row above the message.
    lineEnd(s);
    if (parsed.status == AnswerStatus::overflow) writeLine(keyer, "Overflow");
    if (parsed.status == AnswerStatus::typeMismatch) writeLine(keyer, "Type mismatch");
    writeLine(keyer, "Redo from start");
    show(keyer);
  }
}

bool isYes(std::string_view answer) { return answer == "Y" || answer == "y"; }

std::string pollKey(Keyer& keyer) { return keyer.machine.terminal.pollKey(); }

void endAfterFatalReport(Keyer& keyer, const ProcessExit& end) {
  Terminal& terminal = keyer.machine.terminal;
  if (!terminal.redirected()) {
    lineEnd(keyer.console.screen);
    writeText(keyer, "Hit any key to return to system");
    terminal.pauseBriefly();
    // Keys typed before the message must not dismiss it, so they are dropped after the pause and
    // just before the wait.
    terminal.discardTypeAhead();
    (void)terminal.waitKey();  // the end of input counts as the key
    endLine(keyer);
  }
  // A tone still playing goes on during the wait for the key. The stop also applies to a
  // redirected console.
  keyer.machine.tone.stopAll();
  throw end;
}

void reportFatalError(Keyer& keyer, const RuntimeError& error) {
  Screen& s = keyer.console.screen;
  lineEnd(s);
  write(keyer, error.message);
  write(keyer, locationText(error));
  lineEnd(s);
  show(keyer);
  // The screen shows the message and its place, while the cause travels only in the exception.
  endAfterFatalReport(keyer, ProcessExit{fatalErrorStatus, error.cause, reportLine(error)});
}

}  // namespace dotward
