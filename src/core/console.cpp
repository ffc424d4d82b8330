// First cut: the screen model without the full layout rules; the console work replaces it.
#include "core/console.h"

#include "core/numeric.h"

namespace dotward {

namespace {
void show(Keyer& keyer) {
  keyer.machine.terminal.present(keyer.console.screen);
  keyer.console.screen.stream.clear();
}
void newRow(Screen& s) {
  s.stream += '\n';
  s.column = 1;
  if (s.row < Screen::rows) {
    ++s.row;
    return;
  }
  for (int r = 1; r < Screen::rows; ++r) s.cells[r - 1] = s.cells[r];
  s.cells[Screen::rows - 1].fill(' ');
}
}  // namespace

void clearScreen(Keyer& keyer) {
  Screen& s = keyer.console.screen;
  for (auto& r : s.cells) r.fill(' ');
  s.row = s.column = 1;
  show(keyer);
}

void writeText(Keyer& keyer, std::string_view bytes) {
  Screen& s = keyer.console.screen;
  for (char c : bytes) {
    if (c == '\r' || c == '\n') {
      newRow(s);
      continue;
    }
    if (s.column > Screen::columns) newRow(s);
    s.cells[s.row - 1][s.column - 1] = static_cast<uint8_t>(c);
    s.stream += c;
    ++s.column;
  }
  show(keyer);
}

void endLine(Keyer& keyer) {
  newRow(keyer.console.screen);
  show(keyer);
}

void printItem(Keyer& keyer, std::string_view text, Separator separator) {
  writeText(keyer, text);
  if (separator == Separator::endLine) endLine(keyer);
}
void printItem(Keyer& keyer, const char* text, Separator separator) {
  printItem(keyer, std::string_view(text), separator);
}
void printItem(Keyer& keyer, float number, Separator separator) {
  printItem(keyer, formatNumber(number) + " ", separator);
}
void printItem(Keyer& keyer, int16_t number, Separator separator) {
  printItem(keyer, formatNumber(number) + " ", separator);
}

ParsedAnswer parseAnswer(std::string_view, const std::vector<FieldKind>&) { return {}; }

std::vector<FieldValue> promptInput(Keyer& keyer, std::string_view prompt,
                                    std::initializer_list<FieldKind> kinds, bool, bool) {
  writeText(keyer, prompt);
  endLine(keyer);
  return std::vector<FieldValue>(kinds.size());
}

bool isYes(std::string_view answer) { return answer == "Y" || answer == "y"; }

std::string pollKey(Keyer& keyer) { return keyer.machine.terminal.pollKey(); }

void reportFatalError(Keyer& keyer, const RuntimeError& error) {
  endLine(keyer);
  writeText(keyer, error.message + locationText(error));
  endLine(keyer);
  throw ProcessExit{0};
}

}  // namespace dotward
