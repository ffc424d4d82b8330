#include "core/numeric.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>

namespace dotward {

namespace {

// |v| as its digits D and the power of ten p of the last one, rounded to 7 significant
// digits on the eighth digit of the exact decimal expansion (5 or more rounds up).
struct Digits {
  std::string d;
  int p = 0;
};

Digits sevenDigits(double magnitude) {
  if (magnitude == 0) return {"0", 0};
  // A single's exact decimal expansion has at most 112 significant digits, so 120
  // digits after the point of %e print it without any rounding by the library.
  char buf[160];
  std::snprintf(buf, sizeof buf, "%.120e", magnitude);
  std::string text(buf);
  std::string all = text.substr(0, 1) + text.substr(2, 120);
  int exponent = std::atoi(text.c_str() + text.find('e') + 1);
  Digits r;
  r.d = all.substr(0, 7);
  r.p = exponent - 6;
  if (all[7] >= '5') {
    int i = 6;
    while (i >= 0 && r.d[i] == '9') r.d[i--] = '0';
    if (i >= 0) {
      ++r.d[i];
    } else {
      r.d.insert(r.d.begin(), '1');  // 9999999 and up carried into an eighth digit
    }
  }
  while (r.d.size() > 1 && r.d.back() == '0') {
    r.d.pop_back();
    ++r.p;
  }
  return r;
}

std::string digitsForm(double magnitude) {
  if (std::isnan(magnitude)) return "NAN";
  if (std::isinf(magnitude)) return "INF";
  Digits r = sevenDigits(magnitude);
  const int n = static_cast<int>(r.d.size());
  const int p = r.p;
  if (std::abs(p) <= 7 && n + p <= 7) {
    if (n + p <= 0) return "." + std::string(-(n + p), '0') + r.d;
    if (p >= 0) return r.d + std::string(p, '0');
    return r.d.substr(0, n + p) + "." + r.d.substr(n + p);
  }
  std::string out = r.d.substr(0, 1);
  if (n > 1) out += "." + r.d.substr(1);
  const int e = n + p - 1;
  char exp[16];
  std::snprintf(exp, sizeof exp, "E%c%02d", e < 0 ? '-' : '+', std::abs(e));
  return out + exp;
}

std::string displayForm(double v) {
  if (std::isnan(v)) return " " + digitsForm(v);
  return (v < 0 ? "-" : " ") + digitsForm(std::fabs(v));
}

std::string withoutLeadingBlank(std::string s) {
  if (!s.empty() && s[0] == ' ') s.erase(0, 1);
  return s;
}

}  // namespace

float intOf(float v) { return std::floor(v); }

double roundHalfEven(double v) {
  double down = std::floor(v);
  double rest = v - down;
  if (rest > 0.5) return down + 1;
  if (rest < 0.5) return down;
  return std::fmod(down, 2) == 0 ? down : down + 1;
}

std::string formatNumber(float v) { return displayForm(static_cast<double>(v)); }
std::string formatNumber(int16_t v) { return displayForm(static_cast<double>(v)); }

std::string fileNumberForm(float v) { return withoutLeadingBlank(formatNumber(v)); }
std::string fileNumberForm(int16_t v) { return withoutLeadingBlank(formatNumber(v)); }

}  // namespace dotward
