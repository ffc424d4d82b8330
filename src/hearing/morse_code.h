// The Morse code the keyer sends, as the hearing floor's own table: the listener is used by
// the real machine, which may not reach into the system's floors (a unit test holds the two
// tables equal).
#pragma once

#include <string>
#include <string_view>

namespace dotward::hearing {

// The pattern of `c` in dots and dashes ("" for a character the keyer sends as a word
// space). A few signs are two letters run together and hold a ' ' (a letter gap).
std::string_view patternOf(char c);

// The character a pattern of dots and dashes reads as, or 0 when none does. Where two
// characters share a pattern the first of the table's order is read.
char characterOf(std::string_view pattern);

}  // namespace dotward::hearing
