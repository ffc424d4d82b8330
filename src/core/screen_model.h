// The console's screen model as pure operations on a Screen: writing a character at the
// cursor, the control codes that move it, line ends and scrolling. Nothing here shows
// the screen; the console does that after each output operation.
#pragma once

#include <cstdint>

#include "platform/machine.h"

namespace dotward {

// True for the codes that act on the cursor instead of being written as a glyph
// (9 to 13 and 28 to 31). The bell, 7, is the console's own business.
bool movesCursor(uint8_t code);

// Writes one character (printable or a control code's glyph) at the cursor; from the
// pending state after column 80 it first moves to column 1 of the next row.
void putCharacter(Screen& screen, uint8_t code);

// Acts on a code for which movesCursor is true.
void applyControl(Screen& screen, uint8_t code);

// The cursor to column 1 of the next row, once, also from the pending state; on the
// last text row the text rows scroll up instead. One '\n' in the stream.
void lineEnd(Screen& screen);

// The text rows up by one, the last one blank; the cursor stays where it is.
void scrollUp(Screen& screen);

// Every text row blank, the cursor to row 1, column 1.
void clearRows(Screen& screen);

}  // namespace dotward
