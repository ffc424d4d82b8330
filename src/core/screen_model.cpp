#include "core/screen_model.h"

namespace dotward {

bool movesCursor(uint8_t code) { return (code >= 9 && code <= 13) || (code >= 28 && code <= 31); }

void scrollUp(Screen& screen) {
  for (int r = 1; r < Screen::rows; ++r) screen.cells[r - 1] = screen.cells[r];
  screen.cells[Screen::rows - 1].fill(' ');
}

void lineEnd(Screen& screen) {
  screen.stream += '\n';
  screen.column = 1;
  if (screen.row < Screen::rows) {
    ++screen.row;
  } else {
    scrollUp(screen);
  }
}

void putCharacter(Screen& screen, uint8_t code) {
  if (screen.column > Screen::columns) lineEnd(screen);
  screen.cells[screen.row - 1][screen.column - 1] = code;
  screen.stream += static_cast<char>(code);
  ++screen.column;
}

void clearRows(Screen& screen) {
  // The stream form has no screen to clear: an open line is ended, so what follows the
  // clear starts a line of its own.
  if (screen.column != 1) screen.stream += '\n';
  for (auto& r : screen.cells) r.fill(' ');
  screen.row = 1;
  screen.column = 1;
}

void applyControl(Screen& screen, uint8_t code) {
  switch (code) {
    case 9:  // blanks, at least one, up to the next stop: columns 9, 17, 25, ... and 81
      do {
        putCharacter(screen, ' ');
      } while ((screen.column - 1) % 8 != 0);
      break;
    case 10:
    case 13:
      lineEnd(screen);
      break;
    case 11:
      screen.row = 1;
      screen.column = 1;
      break;
    case 12:
      clearRows(screen);
      break;
    case 28:  // the pending state stands on column 80 for the cursor keys
      if (screen.column < Screen::columns) {
        ++screen.column;
      } else if (screen.row < Screen::rows) {
        ++screen.row;
        screen.column = 1;
      }
      break;
    case 29:
      if (screen.column > Screen::columns) {
        screen.column = Screen::columns - 1;
      } else if (screen.column > 1) {
        --screen.column;
      } else if (screen.row > 1) {
        --screen.row;
        screen.column = Screen::columns;
      }
      break;
    case 30:
      if (screen.row > 1) --screen.row;
      break;
    case 31:
      if (screen.row < Screen::rows) ++screen.row;
      break;
    default:
      break;
  }
}

}  // namespace dotward
