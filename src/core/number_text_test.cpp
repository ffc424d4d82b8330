/*
 * Checks both readers, mostly through tables of short texts that pair an input with the expected
 * value, flags or end position, and prints the text when a row fails. The rows cluster around the
 * edges: where scanning stops, where a range ends, and what is reported when no digit was read.
 */
#include "core/number_text.h"

#include <gtest/gtest.h>

#include <string>

namespace dotward {
namespace {

TEST(ReadDecimal, ReadsSignDigitsPointAndExponent) {
  struct Case {
    std::string text;
    std::string skipped;
    double value;
    bool plainWhole;
    bool anyDigit;
    std::size_t end;
  };
  // Rows without digits still expect plainWhole true, because only a point or an exponent clears
  // it; anyDigit is what tells them apart from a real 0. In "1.2.3" the second point ends the
  // number at 3.
  const Case cases[] = {
      {"20", " ", 20, true, true, 2},          {"-2.5", " ", -2.5, false, true, 4},
      {"+7", " ", 7, true, true, 2},           {"1 3", " \t\r\n", 13, true, true, 3},
      {"1 3 ,", " \t\r\n", 13, true, true, 3},  // the blank before the comma is not the number's
      {"1.5E3", "", 1500, false, true, 5},     {"2d2", "", 200, false, true, 3},
      {"1e-2x", "", 0.01, false, true, 4},     {"12abc", "", 12, true, true, 2},
      {"1.2.3", "", 1.2, false, true, 3},      {"", "", 0, true, false, 0},
      {"abc", "", 0, true, false, 0},          {"-", "", 0, true, false, 1},
      {"1\t8\n0", "\t\n", 180, true, true, 5}, {"1E", "", 1, false, true, 2},
  };
  for (const auto& c : cases) {
    NumberText n = readDecimal(c.text, 0, c.skipped);
    EXPECT_DOUBLE_EQ(n.value, c.value) << c.text;
    EXPECT_EQ(n.plainWhole, c.plainWhole) << c.text;
    EXPECT_EQ(n.anyDigit, c.anyDigit) << c.text;
    EXPECT_EQ(n.end, c.end) << c.text;
  }
}

TEST(ReadDecimal, RoundsToSingleOnceAndFlagsOverflow) {
  // Compared exactly with the float literal, so a result rounded to a neighbouring single would
  // fail.
  EXPECT_EQ(readDecimal("0.1", 0, "").single, 0.1f);
  EXPECT_EQ(readDecimal("21.8", 0, "").single, 21.8f);
  EXPECT_FALSE(readDecimal("3.4E38", 0, "").singleOverflow);
  EXPECT_TRUE(readDecimal("1E39", 0, "").singleOverflow);
  // Minus infinity counts as overflow too, and D works like E.
  EXPECT_TRUE(readDecimal("-1D39", 0, "").singleOverflow);
}

TEST(ReadDecimal, TypeMarks) {
  struct Case {
    std::string text;
    bool misused;
  };
  // "1E2%" is misused although 100 would fit, since the exponent clears plainWhole.
  const Case cases[] = {
      {"5!", false},          {"5.5#", false},       {"32767%", false}, {"-32768%", false},
      {"32768%", true},       {"1.0%", true},        {"1E2%", true},    {"%", true},
      {"2147483647&", false}, {"2147483648&", true}, {"7", false},
  };
  for (const auto& c : cases) {
    NumberText n = readDecimal(c.text, 0, "");
    EXPECT_EQ(n.markMisused, c.misused) << c.text;
    EXPECT_EQ(n.end, c.text.size()) << c.text;  // the mark is taken with the number
  }
  EXPECT_EQ(readDecimal("5$", 0, "").end, 1u);  // no mark
}

TEST(ReadHexText, FollowsTheHexadecimalTextRule) {
  struct Case {
    std::string text;
    bool octal;
    double value;
    bool overflow;
    bool misused;
  };
  // 2F8 is 2 x 256 + 15 x 16 + 8 = 760, and the H simply ends the scan, as the x does in "0x3".
  // "FFFF%" passes because the range is tested on the wrapped -1, while "10000%" stays 65536 and
  // fails.
  const Case cases[] = {
      {"2f8", false, 760, false, false},     {"2F8H", false, 760, false, false},
      {"F8", false, 248, false, false},      {"0x3", false, 0, false, false},
      {"", false, 0, false, false},          {"-FF", false, -255, false, false},
      {"1%", false, 1, false, false},        {"%", false, 0, false, true},
      {"-&", false, 0, false, true},         {" 12", false, 0, false, false},
      {"7FFF", false, 32767, false, false},  {"8000", false, -32768, false, false},
      {"FFFF", false, -1, false, false},     {"10000", false, 65536, false, false},
      {"FFFFFFFF", false, -1, false, false}, {"100000000", false, 0, true, false},
      {"17", true, 15, false, false},        {"18", true, 1, false, false},
      {"FFFF%", false, -1, false, false},    {"10000%", false, 65536, false, true},
  };
  for (const auto& c : cases) {
    BasedNumber b = readHexText(c.text, 0, c.octal);
    EXPECT_EQ(b.overflow, c.overflow) << c.text;
    // After an overflow only the low 32 bits remain in the value, so it is not compared.
    if (!c.overflow) {
      EXPECT_DOUBLE_EQ(b.number.value, c.value) << c.text;
    }
    EXPECT_EQ(b.number.markMisused, c.misused) << c.text;
  }
}

}  // namespace
}  // namespace dotward
