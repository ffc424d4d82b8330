#include "core/line_editor.h"

#include <algorithm>
#include <cstdint>

#include "core/console.h"
#include "core/error.h"
#include "core/screen_model.h"

namespace dotward {

namespace {

bool isWordCharacter(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9');
}

// Writes one character as typed: over the one at the cursor, or inserted, or at the end.
bool typeCharacter(AnswerLine& line, char c) {
  const bool lengthens = line.insert || line.cursor == line.text.size();
  if (lengthens && line.text.size() >= maxAnswerLength) return false;
  if (line.cursor == line.text.size()) {
    line.text += c;
  } else if (line.insert) {
    line.text.insert(line.cursor, 1, c);
  } else {
    line.text[line.cursor] = c;
  }
  ++line.cursor;
  return true;
}

// The edits a key can make. Each returns false when the line refused it (a bell).
bool takeCharacter(AnswerLine& line, char c) { return typeCharacter(line, c); }

bool backspace(AnswerLine& line, char) {
  if (line.cursor > 0) {
    line.text.erase(--line.cursor, 1);
  } else if (!line.text.empty()) {
    line.text.erase(0, 1);
  }
  return true;
}

bool deleteAtCursor(AnswerLine& line, char) {
  if (line.cursor < line.text.size()) line.text.erase(line.cursor, 1);
  return true;
}

bool left(AnswerLine& line, char) {
  if (line.cursor > 0) --line.cursor;
  return true;
}

// At the end of the line, Right types a blank.
bool right(AnswerLine& line, char) {
  if (line.cursor == line.text.size()) return typeCharacter(line, ' ');
  ++line.cursor;
  return true;
}

bool home(AnswerLine& line, char) {
  line.cursor = 0;
  return true;
}

bool end(AnswerLine& line, char) {
  line.cursor = line.text.size();
  return true;
}

bool wordLeft(AnswerLine& line, char) {
  const std::string& t = line.text;
  std::size_t& at = line.cursor;
  while (at > 0 && !isWordCharacter(t[at - 1])) --at;
  while (at > 0 && isWordCharacter(t[at - 1])) --at;
  return true;
}

bool wordRight(AnswerLine& line, char) {
  const std::string& t = line.text;
  std::size_t& at = line.cursor;
  while (at < t.size() && isWordCharacter(t[at])) ++at;
  while (at < t.size() && !isWordCharacter(t[at])) ++at;
  return true;
}

bool clearToEnd(AnswerLine& line, char) {
  line.text.erase(line.cursor);
  return true;
}

bool clearLine(AnswerLine& line, char) {
  line.text.clear();
  line.cursor = 0;
  return true;
}

// Blanks up to the next multiple of 8.
bool tab(AnswerLine& line, char) {
  do {
    if (!typeCharacter(line, ' ')) return false;
  } while (line.cursor % 8 != 0);
  return true;
}

bool toggleInsert(AnswerLine& line, char) {
  line.insert = !line.insert;
  return true;
}

bool nothing(AnswerLine&, char) { return true; }
bool refuse(AnswerLine&, char) { return false; }

// What a key does: its edit, whether it leaves insert mode first, and how the line goes on.
struct KeyAction {
  bool (*edit)(AnswerLine&, char typed);
  bool endsInsert = false;
  KeyOutcome outcome = KeyOutcome::editing;
};

constexpr KeyAction character{takeCharacter}, backspaceKey{backspace}, delKey{deleteAtCursor},
    leftKey{left, true}, rightKey{right, true}, homeKey{home, true}, endKey{end, true},
    wordLeftKey{wordLeft, true}, wordRightKey{wordRight, true}, clearToEndKey{clearToEnd, true},
    clearLineKey{clearLine, true}, tabKey{tab}, insertKey{toggleInsert},
    enterKey{nothing, true, KeyOutcome::accepted},
    interruptKey{nothing, true, KeyOutcome::interrupted}, bellKey{refuse},
    lineFeedKey{nothing, true},  // ignored, but leaves insert mode
    ignoredKey{nothing};

struct KeyName {
  int code;
  const KeyAction* action;
};

// Extended keys by scan code. The Alt letters and F1 to F12 are handled by range.
constexpr KeyName extendedKeys[] = {
    {75, &leftKey},      {77, &rightKey},      {71, &homeKey},        {79, &endKey},
    {115, &wordLeftKey}, {116, &wordRightKey}, {117, &clearToEndKey}, {83, &delKey},
    {82, &insertKey},    {72, &bellKey},       {80, &bellKey},        {73, &bellKey},
    {81, &bellKey},      {119, &bellKey},
};

// Ordinary keys below 32; the Ctrl letters not named here are taken into the line.
constexpr KeyName controlKeys[] = {
    {2, &wordLeftKey}, {3, &interruptKey}, {5, &clearToEndKey}, {6, &wordRightKey},
    {7, &bellKey},     {8, &backspaceKey}, {9, &tabKey},        {10, &lineFeedKey},
    {11, &homeKey},    {12, &bellKey},     {13, &enterKey},     {14, &endKey},
    {18, &insertKey},  {20, &ignoredKey},  {21, &clearLineKey}, {27, &clearLineKey},
};

const KeyAction& actionOf(std::string_view key) {
  if (key.size() == 2 && key[0] == '\0') {
    const int scan = static_cast<uint8_t>(key[1]);
    for (const auto& k : extendedKeys)
      if (k.code == scan) return *k.action;
    const bool altLetter =
        (scan >= 16 && scan <= 25) || (scan >= 30 && scan <= 38) || (scan >= 44 && scan <= 50);
    return altLetter ? bellKey : ignoredKey;  // F1 to F12 and the rest
  }
  if (key.size() != 1) return ignoredKey;
  const int code = static_cast<uint8_t>(key[0]);
  if (code >= 32) return character;
  for (const auto& k : controlKeys)
    if (k.code == code) return *k.action;
  // Ctrl+T would switch a line of function-key labels; the keyer has none to show.
  if (code >= 1 && code <= 26) return character;
  return ignoredKey;  // code 0 alone and 28 to 31
}

}  // namespace

KeyEffect applyKey(AnswerLine& line, std::string_view key) {
  const KeyAction& action = actionOf(key);
  if (action.endsInsert) line.insert = false;
  const bool taken = action.edit(line, key.empty() ? '\0' : key[0]);
  return {action.outcome, !taken};
}

namespace {

// The answer as shown on the screen: it starts `origin` cells after column 1 of
// `startRow` (80 when the prompt left the cursor pending after column 80) and wraps
// every 80 cells. Scrolling moves startRow up.
struct AnswerView {
  Keyer& keyer;
  int startRow;
  int origin;
  std::size_t shown = 0;  // cells the answer covered when last drawn

  Screen& screen() { return keyer.console.screen; }

  int rowOf(std::size_t position) const {
    return startRow + (origin + static_cast<int>(position)) / Screen::columns;
  }
  int columnOf(std::size_t position) const {
    return (origin + static_cast<int>(position)) % Screen::columns + 1;
  }

  void setCell(std::size_t position, char c) {
    const int r = rowOf(position);
    if (r >= 1 && r <= Screen::rows) screen().cells[r - 1][columnOf(position) - 1] = c;
  }

  // Blanks the cells an earlier, longer answer covered.
  void blankFrom(std::size_t position) {
    for (std::size_t i = position; i < shown; ++i) setCell(i, ' ');
  }

  void draw(const AnswerLine& line) {
    Screen& s = screen();
    if (line.text.empty() && origin == Screen::columns) {
      // Nothing typed behind a prompt that filled its row: the cursor stays pending
      // rather than scrolling for a row that may never be needed.
      blankFrom(0);
      shown = 0;
      s.row = startRow;
      s.column = Screen::columns + 1;
      show();
      return;
    }
    std::size_t lowest = line.cursor;
    if (!line.text.empty()) lowest = std::max(lowest, line.text.size() - 1);
    while (rowOf(lowest) > Screen::rows) {
      scrollUp(s);
      --startRow;
    }
    for (std::size_t i = 0; i < line.text.size(); ++i) setCell(i, line.text[i]);
    blankFrom(line.text.size());
    shown = line.text.size();
    s.row = rowOf(line.cursor);
    s.column = columnOf(line.cursor);
    show();
  }

  // The cursor right after the answer text, as if it had been written there, and the
  // answer in the stream.
  void finish(const AnswerLine& line) {
    Screen& s = screen();
    for (std::size_t i = 0; i < line.text.size(); ++i) {
      const int offset = origin + static_cast<int>(i);
      if (offset > 0 && offset % Screen::columns == 0) s.stream += '\n';
      s.stream += line.text[i];
    }
    const int end = origin + static_cast<int>(line.text.size());
    if (end > 0 && end % Screen::columns == 0) {
      s.row = startRow + end / Screen::columns - 1;
      s.column = Screen::columns + 1;
    } else {
      s.row = startRow + end / Screen::columns;
      s.column = end % Screen::columns + 1;
    }
    show();
  }

  void show() {
    keyer.machine.terminal.present(screen());
    screen().stream.clear();
  }
};

}  // namespace

std::string readAnswerLine(Keyer& keyer) {
  Screen& s = keyer.console.screen;
  AnswerView view{keyer, s.row, s.column - 1};
  AnswerLine line;
  view.draw(line);
  for (;;) {
    std::optional<std::string> key = keyer.machine.terminal.waitKey();
    if (!key) {
      view.finish(line);
      raiseError("Input past end of file");
    }
    const KeyEffect effect = applyKey(line, *key);
    if (effect.bell) {
      keyer.machine.tone.waitIdle();
      keyer.machine.terminal.bell();
    }
    if (effect.outcome == KeyOutcome::interrupted) {
      keyer.machine.terminal.discardTypeAhead();
      view.finish(line);
      writeText(keyer, "*Break*");
      endAfterFatalReport(keyer, ProcessExit{quitStatus, "", ""});  // the operator's own end
    }
    if (effect.outcome == KeyOutcome::accepted) {
      view.finish(line);
      return line.text;
    }
    view.draw(line);
  }
}

}  // namespace dotward
