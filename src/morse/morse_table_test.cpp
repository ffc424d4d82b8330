/*
 * Pins the shared numbering from both sides: one test checks which index a key text gets, the
 * other which pattern stands at chosen indexes. The second fills a RunState first, because the
 * pattern array is private to its source file.
 */
#include "morse/morse_table.h"

#include <gtest/gtest.h>

namespace dotward {
namespace {

TEST(LookupIndex, MapsEveryCharacterOfTheTable) {
  struct Case {
    std::string c;
    int16_t index;
  };
  // The two-byte keys are built with an explicit length, since a plain literal would end at its
  // zero byte and become the empty text.
  const Case cases[] = {
      {"a", 0},   {"A", 0},   {"z", 25},  {"Z", 25},  {"m", 12},  {"0", 26},
      {"9", 35},  {" ", 36},  {".", 37},  {",", 38},  {"\\", 38}, {";", 39},
      {"?", 40},  {"/", 41},  {"=", 42},  {"-", 43},  {":", 44},  {"'", 45},
      {"(", 46},  {")", 46},  {"+", 47},  {"]", 48},  {"[", 49},  {"&", 50},
      {"!", 51},  {">", 36},  {"<", 36},  {"", 36},   {"\"", 36}, {"#", 36},
      {"_", 36},  {"\x1c", 36}, {"\r", 36}, {"\x80", 36}, {"\xff", 36},
      {std::string("\0;", 2), 36},  // F1: code 0 and its scan code
      {std::string("\0H", 2), 36},  // Up
      {"ab", 0},  // a longer text compares above "a" but below "z"
  };
  for (const auto& c : cases) EXPECT_EQ(lookupIndex(c.c), c.index) << "key " << c.c;
}

TEST(MorseTable, HoldsTheInternationalPatternsAndTheSigns) {
  RunState state;
  loadMorseTable(state);
  EXPECT_EQ(state.morseTable[0], ".-");
  EXPECT_EQ(state.morseTable[16], "--.-");  // Q
  EXPECT_EQ(state.morseTable[25], "--..");  // Z
  EXPECT_EQ(state.morseTable[26], "-----");
  EXPECT_EQ(state.morseTable[35], "----.");
  EXPECT_EQ(state.morseTable[36], "x");
  EXPECT_EQ(state.morseTable[50], ". ...");
  EXPECT_EQ(state.morseTable[51], "-.-. --.-");
  // Covers the rows not compared above: each needs at least one symbol.
  for (const auto& p : state.morseTable) {
    EXPECT_FALSE(p.empty());
    EXPECT_EQ(p.find_first_not_of(".- x"), std::string::npos);
  }
}

}  // namespace
}  // namespace dotward
