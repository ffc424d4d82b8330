// Number rules shared by the display, the files and the answer parser: floor, rounding
// half to even and the 7-digit display form.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace dotward {

// INT: the floor of a single, as a single.
float intOf(float v);

// Nearest whole number, a half to the even neighbour.
double roundHalfEven(double v);

// The number display form: sign position ("-" or a blank) and 7 significant digits.
std::string formatNumber(float v);
std::string formatNumber(int16_t v);

// The file number form: the display form without the blank in front.
std::string fileNumberForm(float v);
std::string fileNumberForm(int16_t v);

}  // namespace dotward
