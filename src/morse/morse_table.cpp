/*
 * Turns key text into Morse in two steps that share one numbering: lookupIndex gives a row number,
 * and loadMorseTable copies the rows into the RunState under the same numbers. The order of the
 * patterns and the numbers in lookupIndex must therefore change together. The lookup reads neither
 * the array nor the state, so it does not depend on the table being loaded.
 */
#include "morse/morse_table.h"

namespace dotward {

namespace {

// Letters A-Z, digits 0-9 (ITU-R M.1677-1), the word space and the signs.
constexpr const char* patterns[morseTableSize] = {
    ".-",     "-...",   "-.-.",   "-..",    ".",      "..-.",   "--.",    "....",   "..",
    ".---",   "-.-",    ".-..",   "--",     "-.",     "---",    ".--.",   "--.-",   ".-.",
    "...",    "-",      "..-",    "...-",   ".--",    "-..-",   "-.--",   "--..",   "-----",
    ".----",  "..---",  "...--",  "....-",  ".....",  "-....",  "--...",  "---..",  "----.",
    "x",      ".-.-.-", "--..--", "-.-.-.", "..--..", "-..-.",  "-...-",  "-....-", "---...",
    ".----.", "-.--.-", ".-.-.",  "...-.-", ".-...",  ". ...",  "-.-. --.-"};

// Texts compare byte by byte as unsigned codes, a prefix before the longer text.
int compareText(std::string_view a, std::string_view b) {
  std::size_t n = a.size() < b.size() ? a.size() : b.size();
  for (std::size_t i = 0; i < n; ++i) {
    auto x = static_cast<unsigned char>(a[i]), y = static_cast<unsigned char>(b[i]);
    if (x != y) return x < y ? -1 : 1;
  }
  return a.size() == b.size() ? 0 : (a.size() < b.size() ? -1 : 1);
}

// Both ends are included. Longer text is placed by its order, not its length: "ab" lies between
// "a" and "z", but "zz" sorts after "z" and is outside.
bool between(std::string_view c, std::string_view low, std::string_view high) {
  return compareText(c, low) >= 0 && compareText(c, high) <= 0;
}

int code(std::string_view c) { return c.empty() ? 0 : static_cast<unsigned char>(c[0]); }

}  // namespace

void loadMorseTable(RunState& state) {
  for (int i = 0; i < morseTableSize; ++i) state.morseTable[i] = patterns[i];
}

int16_t lookupIndex(std::string_view c) {
  int16_t result = wordSpaceIndex;
  if (between(c, "a", "z")) return static_cast<int16_t>(code(c) - 97);
  if (between(c, "A", "Z")) return static_cast<int16_t>(code(c) - 65);
  // Digits follow the 26 letters: "0" is code 48, and 48 - 22 = 26; "9" gives 35, just before the
  // word space.
  if (between(c, "0", "9")) return static_cast<int16_t>(code(c) - 22);
  if (c == " ") return wordSpaceIndex;
  // Every test runs, also after a match: this is the path calibration times.
  if (c == ".") result = 37;
  // These tests match the whole text, so a sign with more after it stays a word space.
  if (c == "," || c == "\\") result = 38;
  if (c == ";") result = 39;
  if (c == "?") result = 40;
  if (c == "/") result = 41;
  if (c == "=") result = 42;
  if (c == "-") result = 43;
  if (c == ":") result = 44;
  if (c == "'") result = 45;
  if (c == "(" || c == ")") result = 46;
  if (c == "+") result = 47;
  if (c == "]") result = 48;
  if (c == "[") result = 49;
  if (c == "&") result = 50;
  if (c == "!") result = 51;
  return result;
}

}  // namespace dotward
