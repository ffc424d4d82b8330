// The number display form of every float bit pattern, checked against a slow reference
// that expands the float's exact value digit by digit.
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "core/numeric.h"

namespace {

// Decimal digits, most significant first, of m * 2^e2 * 5^e5 (e2, e5 >= 0).
std::string exactDigits(uint32_t m, int e2, int e5) {
  std::vector<int> d;  // least significant first
  for (uint32_t x = m; x; x /= 10) d.push_back(static_cast<int>(x % 10));
  if (d.empty()) d.push_back(0);
  // Multiplies the whole number in place by one small factor. With factors 2 and 5 the carry never
  // passes 4, since 9 * 5 + 4 = 49, and what is left of it becomes new leading digits.
  auto times = [&d](int k) {
    int carry = 0;
    for (int& digit : d) {
      int v = digit * k + carry;
      digit = v % 10;
      carry = v / 10;
    }
    while (carry) {
      d.push_back(carry % 10);
      carry /= 10;
    }
  };
  for (int i = 0; i < e2; ++i) times(2);
  for (int i = 0; i < e5; ++i) times(5);
  std::string s;
  for (auto it = d.rbegin(); it != d.rend(); ++it) s += static_cast<char>('0' + *it);
  return s;
}

std::string reference(float v) {
  uint32_t bits;
  std::memcpy(&bits, &v, sizeof bits);
  int exponent = static_cast<int>((bits >> 23) & 0xFF);
  uint32_t mantissa = bits & 0x7FFFFF;
  // A zero exponent field has no implicit leading bit but shares the scale of field 1.
  if (exponent == 0) {
    exponent = 1;
  } else {
    mantissa |= 0x800000;
  }
  int e = exponent - 127 - 23;  // |v| = mantissa * 2^e
  std::string digits;
  int p;  // power of ten of the last digit
  if (mantissa == 0) {
    digits = "0";
    p = 0;
  } else if (e >= 0) {
    digits = exactDigits(mantissa, e, 0);
    p = 0;
  } else {
    // For 0.5 the mantissa is 8388608 and e is -24: the digits are a 5 and 23 zeros, and p = -24.
    // Rounding and stripping the zeros leave "5" with p = -1, printed as ".5".
    digits = exactDigits(mantissa, 0, -e);  // mantissa * 5^k / 10^k
    p = e;
  }
  if (digits != "0") {
    // Seven significant digits, the eighth deciding.
    if (digits.size() > 7) {
      // The digits are exact, so looking at one is enough, and a tie rounds away from zero.
      bool up = digits[7] >= '5';
      p += static_cast<int>(digits.size()) - 7;
      digits.resize(7);
      if (up) {
        int i = 6;
        while (i >= 0 && digits[i] == '9') digits[i--] = '0';
        // All seven were nines. 0.01f is 0.00999999977..., which becomes 1000000 with p = -8, then
        // "1" with p = -2.
        if (i < 0) {
          digits.insert(digits.begin(), '1');
          digits.pop_back();
          p += 1;
        } else {
          digits[i] += 1;
        }
      }
    }
    while (digits.size() > 1 && digits.back() == '0') {
      digits.pop_back();
      p += 1;
    }
  }
  int n = static_cast<int>(digits.size());
  std::string out;
  // n + p counts the digits before the point. 1234567 stays plain, while 1e7 has n + p = 8 and
  // becomes "1E+07".
  if (std::abs(p) <= 7 && n + p <= 7) {
    if (n + p <= 0) {
      out = "." + std::string(-(n + p), '0') + digits;
    } else if (p >= 0) {
      out = digits + std::string(p, '0');
    } else {
      out = digits.substr(0, n + p) + "." + digits.substr(n + p);
    }
  } else {
    int x = n + p - 1;
    out = digits.substr(0, 1);
    if (n > 1) out += "." + digits.substr(1);
    char buf[16];
    std::snprintf(buf, sizeof buf, "E%c%02d", x < 0 ? '-' : '+', std::abs(x));
    out += buf;
  }
  // Negative zero compares equal to zero, so it takes the space.
  return (v < 0 ? "-" : " ") + out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 4) return 0;
  float v;
  std::memcpy(&v, data, sizeof v);
  // The reference would expand an all-ones exponent field as an ordinary number.
  if (!std::isfinite(v)) return 0;
  std::string want = reference(v);
  std::string got = dotward::formatNumber(v);
  if (got != want) {
    std::fprintf(stderr, "formatNumber(%.9g) gave \"%s\", expected \"%s\"\n",
                 static_cast<double>(v), got.c_str(), want.c_str());
    std::abort();
  }
  // The file form must match without the leading space, but a minus sign stays.
  if (dotward::fileNumberForm(v) != (want[0] == ' ' ? want.substr(1) : want)) std::abort();
  return 0;
}
