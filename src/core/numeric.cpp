// First cut; the console work replaces it with the exact rules.
#include "core/numeric.h"

#include <cmath>
#include <cstdio>

namespace dotward {

float intOf(float v) { return std::floor(v); }
double roundHalfEven(double v) { return std::nearbyint(v); }

std::string formatNumber(float v) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "%.7g", static_cast<double>(v));
  return (v < 0 ? "" : " ") + std::string(buf);
}
std::string formatNumber(int16_t v) { return formatNumber(static_cast<float>(v)); }
std::string fileNumberForm(float v) {
  auto s = formatNumber(v);
  return s[0] == ' ' ? s.substr(1) : s;
}
std::string fileNumberForm(int16_t v) { return fileNumberForm(static_cast<float>(v)); }

}  // namespace dotward
