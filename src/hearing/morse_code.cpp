/*
 * Maps characters to Morse patterns and back by walking one constant table from its start, so the
 * order of the rows decides which character a shared pattern gives. No state is kept between
 * calls.
 */
#include "hearing/morse_code.h"

#include <array>
#include <utility>

namespace dotward::hearing {

namespace {

// The array's size must equal its number of rows: a spare one would hold a null pattern, which the
// comparison in characterOf cannot take.
struct Code {
  char c;
  const char* pattern;
};

// Letters and digits (ITU-R M.1677-1) and the signs the keyer knows, in its own order.
constexpr std::array<Code, 53> codes{{
    {'A', ".-"},      {'B', "-..."},   {'C', "-.-."},      {'D', "-.."},     {'E', "."},
    {'F', "..-."},    {'G', "--."},    {'H', "...."},      {'I', ".."},      {'J', ".---"},
    {'K', "-.-"},     {'L', ".-.."},   {'M', "--"},        {'N', "-."},      {'O', "---"},
    {'P', ".--."},    {'Q', "--.-"},   {'R', ".-."},       {'S', "..."},     {'T', "-"},
    {'U', "..-"},     {'V', "...-"},   {'W', ".--"},       {'X', "-..-"},    {'Y', "-.--"},
    {'Z', "--.."},    {'0', "-----"},  {'1', ".----"},     {'2', "..---"},   {'3', "...--"},
    {'4', "....-"},   {'5', "....."},  {'6', "-...."},     {'7', "--..."},   {'8', "---.."},
    {'9', "----."},   {'.', ".-.-.-"}, {',', "--..--"},    {'\\', "--..--"}, {';', "-.-.-."},
    {'?', "..--.."},  {'/', "-..-."},  {'=', "-...-"},     {'-', "-....-"},  {':', "---..."},
    {'\'', ".----."}, {'(', "-.--.-"}, {')', "-.--.-"},    {'+', ".-.-."},   {']', "...-.-"},
    {'[', ".-..."},   {'&', ". ..."},  {'!', "-.-. --.-"},
}};

char upper(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c; }

}  // namespace

// The view points into the table's string literals, so it stays valid after the call.
std::string_view patternOf(char c) {
  c = upper(c);
  for (const Code& code : codes) {
    if (code.c == c) return code.pattern;
  }
  return {};
}

char characterOf(std::string_view pattern) {
  if (pattern.empty()) return 0;
  // "--..--" stops at ',' before '\' and "-.--.-" at '(' before ')'; '&' and '!' match only with
  // their inner space.
  for (const Code& code : codes) {
    if (pattern == code.pattern) return code.c;
  }
  return 0;
}

}  // namespace dotward::hearing
