#include "core/numeric.h"

#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>
#include <string>

namespace dotward {
namespace {

TEST(FormatNumber, RoundsTheExactValueToSevenDigits) {
  struct Case {
    float value;
    std::string form;
  };
  const Case cases[] = {
      // The examples of the number display.
      {13, " 13"},
      {5, " 5"},
      {800, " 800"},
      {21.8f, " 21.8"},  // held as 21.7999992...
      {32767, " 32767"},
      {0.5f, " .5"},
      {-2.5f, "-2.5"},
      {1.0f / 3, " .3333333"},
      {0, " 0"},
      {-0.0f, " 0"},
      {10000001.0f, " 1E+07"},
      {1e-8f, " 1E-08"},  // held as 9.99999994e-9: the carry runs through every digit
      // Around the largest fixed whole number.
      {9999999, " 9999999"},
      {10000000, " 1E+07"},
      {12345678, " 1.234568E+07"},
      {16777215, " 1.677722E+07"},
      {1200000, " 1200000"},
      {-10000000, "-1E+07"},
      // The eighth digit decides, rounding half up (not to even) on the exact value.
      {1234567.5f, " 1234568"},
      {1234568.5f, " 1234569"},
      {1234567.375f, " 1234567"},
      {99999.99609375f, " 100000"},  // the carry runs into a sixth whole digit
      {99999.9921875f, " 99999.99"},
      {999999.9375f, " 999999.9"},
      {123.4567f, " 123.4567"},
      // Around the smallest fixed fraction.
      {0.1f, " .1"},
      {0.01f, " .01"},
      {1e-7f, " .0000001"},
      {1.5e-7f, " 1.5E-07"},
      {1.2e-7f, " 1.2E-07"},
      {0.1234567f, " .1234567"},
      {0.01234567f, " 1.234567E-02"},  // seven digits below .1 need more than 7 places
      {0.9999999f, " .9999999"},
      {-0.5f, "-.5"},
      // The ends of the single range.
      {1e38f, " 1E+38"},
      {FLT_MAX, " 3.402823E+38"},
      {-FLT_MAX, "-3.402823E+38"},
      {std::nextafter(0.0f, 1.0f), " 1.401298E-45"},
  };
  for (const auto& c : cases) EXPECT_EQ(formatNumber(c.value), c.form) << c.value;
}

TEST(FormatNumber, ShowsSixteenBitIntegersTheSameWay) {
  struct Case {
    int16_t value;
    std::string form;
  };
  const Case cases[] = {{0, " 0"}, {1, " 1"}, {-1, "-1"}, {32767, " 32767"}, {-32768, "-32768"}};
  for (const auto& c : cases) EXPECT_EQ(formatNumber(c.value), c.form) << c.value;
}

TEST(FileNumberForm, DropsOnlyTheBlankInFront) {
  EXPECT_EQ(fileNumberForm(13.0f), "13");
  EXPECT_EQ(fileNumberForm(0.0f), "0");
  EXPECT_EQ(fileNumberForm(0.5f), ".5");
  EXPECT_EQ(fileNumberForm(-2.5f), "-2.5");
  EXPECT_EQ(fileNumberForm(10000001.0f), "1E+07");
  EXPECT_EQ(fileNumberForm(int16_t{2}), "2");
  EXPECT_EQ(fileNumberForm(int16_t{-32768}), "-32768");
}

TEST(RoundHalfEven, TakesTheEvenNeighbourOfAHalf) {
  struct Case {
    double value, rounded;
  };
  const Case cases[] = {{2.5, 2},          {3.5, 4},         {-2.5, -2},         {-3.5, -4},
                        {0.5, 0},          {1.5, 2},         {2.4999, 2},        {2.5001, 3},
                        {-0.4, 0},         {32767.5, 32768}, {-32768.5, -32768}, {7, 7},
                        {1e10 + 0.5, 1e10}};
  for (const auto& c : cases) EXPECT_EQ(roundHalfEven(c.value), c.rounded) << c.value;
}

TEST(IntOf, IsTheFloor) {
  EXPECT_EQ(intOf(2.7f), 2);
  EXPECT_EQ(intOf(-0.5f), -1);
  EXPECT_EQ(intOf(-3.0f), -3);
  EXPECT_EQ(intOf(0.0f), 0);
}

}  // namespace
}  // namespace dotward
