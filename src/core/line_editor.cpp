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

enum class Key {
  character,  // taken into the line as it is
  backspace,
  del,
  left,
  right,
  home,
  end,
  wordLeft,
  wordRight,
  clearToEnd,
  clearLine,
  tab,
  insert,
  enter,
  interrupt,
  bell,
  lineFeed,  // ignored, but switches insert mode off
  ignored,
};

struct KeyName {
  int code;
  Key key;
};

// Extended keys by scan code. The Alt letters and F1 to F12 are handled by range.
constexpr KeyName extendedKeys[] = {
    {75, Key::left},      {77, Key::right},      {71, Key::home},        {79, Key::end},
    {115, Key::wordLeft}, {116, Key::wordRight}, {117, Key::clearToEnd}, {83, Key::del},
    {82, Key::insert},    {72, Key::bell},       {80, Key::bell},        {73, Key::bell},
    {81, Key::bell},      {119, Key::bell},
};

// Ordinary keys below 32; the Ctrl letters not named here are taken into the line.
constexpr KeyName controlKeys[] = {
    {2, Key::wordLeft}, {3, Key::interrupt}, {5, Key::clearToEnd}, {6, Key::wordRight},
    {7, Key::bell},     {8, Key::backspace}, {9, Key::tab},        {10, Key::lineFeed},
    {11, Key::home},    {12, Key::bell},     {13, Key::enter},     {14, Key::end},
    {18, Key::insert},  {20, Key::ignored},  {21, Key::clearLine}, {27, Key::clearLine},
};

Key classify(std::string_view key) {
  if (key.size() == 2 && key[0] == '\0') {
    const int scan = static_cast<uint8_t>(key[1]);
    for (const auto& k : extendedKeys)
      if (k.code == scan) return k.key;
    const bool altLetter =
        (scan >= 16 && scan <= 25) || (scan >= 30 && scan <= 38) || (scan >= 44 && scan <= 50);
    return altLetter ? Key::bell : Key::ignored;  // F1 to F12 and the rest
  }
  if (key.size() != 1) return Key::ignored;
  const int code = static_cast<uint8_t>(key[0]);
  if (code >= 32) return Key::character;
  for (const auto& k : controlKeys)
    if (k.code == code) return k.key;
  // Ctrl+T would switch a line of function-key labels; the keyer has none to show.
  if (code >= 1 && code <= 26) return Key::character;
  return Key::ignored;  // code 0 alone and 28 to 31
}

// Keys that leave insert mode.
bool endsInsertMode(Key k) {
  switch (k) {
    case Key::left:
    case Key::right:
    case Key::home:
    case Key::end:
    case Key::wordLeft:
    case Key::wordRight:
    case Key::clearToEnd:
    case Key::clearLine:
    case Key::enter:
    case Key::interrupt:
    case Key::lineFeed:
      return true;
    default:
      return false;
  }
}

}  // namespace

KeyEffect applyKey(AnswerLine& line, std::string_view key) {
  const Key k = classify(key);
  if (endsInsertMode(k)) line.insert = false;
  KeyEffect effect;
  std::string& t = line.text;
  std::size_t& at = line.cursor;
  switch (k) {
    case Key::character:
      effect.bell = !typeCharacter(line, key[0]);
      break;
    case Key::backspace:
      if (at > 0) {
        t.erase(--at, 1);
      } else if (!t.empty()) {
        t.erase(0, 1);
      }
      break;
    case Key::del:
      if (at < t.size()) t.erase(at, 1);
      break;
    case Key::left:
      if (at > 0) --at;
      break;
    case Key::right:
      if (at < t.size()) {
        ++at;
      } else {
        effect.bell = !typeCharacter(line, ' ');
      }
      break;
    case Key::home:
      at = 0;
      break;
    case Key::end:
      at = t.size();
      break;
    case Key::wordLeft:
      while (at > 0 && !isWordCharacter(t[at - 1])) --at;
      while (at > 0 && isWordCharacter(t[at - 1])) --at;
      break;
    case Key::wordRight:
      while (at < t.size() && isWordCharacter(t[at])) ++at;
      while (at < t.size() && !isWordCharacter(t[at])) ++at;
      break;
    case Key::clearToEnd:
      t.erase(at);
      break;
    case Key::clearLine:
      t.clear();
      at = 0;
      break;
    case Key::tab:
      do {
        if (!typeCharacter(line, ' ')) {
          effect.bell = true;
          break;
        }
      } while (at % 8 != 0);
      break;
    case Key::insert:
      line.insert = !line.insert;
      break;
    case Key::enter:
      effect.outcome = KeyOutcome::accepted;
      break;
    case Key::interrupt:
      effect.outcome = KeyOutcome::interrupted;
      break;
    case Key::bell:
      effect.bell = true;
      break;
    case Key::lineFeed:
    case Key::ignored:
      break;
  }
  return effect;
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
      endAfterFatalReport(keyer, ProcessExit{quitStatus, ""});  // the operator's own end
    }
    if (effect.outcome == KeyOutcome::accepted) {
      view.finish(line);
      return line.text;
    }
    view.draw(line);
  }
}

}  // namespace dotward
