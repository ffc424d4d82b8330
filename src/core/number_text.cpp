/*
 * Turns text into numbers in two ways, decimal and hexadecimal or octal, scanning forward from a
 * given position until a byte does not fit. Each reader fills in value, anyDigit and plainWhole
 * first and calls takeTypeMark last, because the mark is judged from those fields. Text without
 * digits is no error: the value stays 0 and anyDigit false, which is how a caller tells it from a
 * real 0.
 */
#include "core/number_text.h"

#include <cerrno>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <string>

namespace dotward {

namespace {

bool isDigit(char c) { return c >= '0' && c <= '9'; }

int hexDigit(char c, bool octal) {
  if (c >= '0' && c <= (octal ? '7' : '9')) return c - '0';
  if (octal) return -1;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

// Takes the type mark at `pos`, if any, and checks that the number allows it.
void takeTypeMark(NumberText& n, std::string_view text, std::size_t pos) {
  n.end = pos;
  if (pos >= text.size()) return;
  // "1.0%" is refused although its value is whole, since the point clears plainWhole; a lone "%"
  // fails on anyDigit.
  const bool whole = n.plainWhole && n.anyDigit;
  switch (text[pos]) {
    case '!':
    case '#':
      break;
    case '%':
      n.markMisused = !(whole && n.value >= -32768 && n.value <= 32767);
      break;
    case '&':
      n.markMisused = !(whole && n.value >= -2147483648.0 && n.value <= 2147483647.0);
      break;
    default:
      return;
  }
  n.end = pos + 1;
}

}  // namespace

NumberText readDecimal(std::string_view text, std::size_t pos, std::string_view skipped) {
  NumberText n;
  std::string clean;  // the number as strtod reads it
  std::size_t i = pos;
  // Trails i, which also moves over skipped bytes: for "1 3 ," with blanks skipped, i stops at 4
  // but end at 3. A type mark after a blank is therefore not taken.
  std::size_t end = pos;  // after the last byte that belongs to the number
  auto skip = [&] {
    while (i < text.size() && skipped.find(text[i]) != std::string_view::npos) ++i;
  };
  skip();
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) {
    clean += text[i++];
    end = i;
  }
  bool point = false, exponent = false;
  for (;;) {
    skip();
    if (i >= text.size()) break;
    char c = text[i];
    if (isDigit(c)) {
      clean += c;
      n.anyDigit = true;
    } else if (c == '.' && !point) {
      point = true;
      clean += c;
    } else if ((c == 'E' || c == 'e' || c == 'D' || c == 'd')) {
      exponent = true;
      ++i;
      end = i;
      std::string digits;
      skip();
      std::string sign;
      if (i < text.size() && (text[i] == '+' || text[i] == '-')) {
        sign = text[i++];
        end = i;
      }
      for (;;) {
        skip();
        if (i >= text.size() || !isDigit(text[i])) break;
        digits += text[i++];
        end = i;
      }
      // strtod knows no D, so either letter becomes e. Without digits the exponent is dropped from
      // the value, yet its letter and sign stay counted in end: "1E" reads as 1 with end 2.
      if (!digits.empty()) clean += "e" + sign + digits;
      break;
    } else {
      break;
    }
    ++i;
    end = i;
  }
  n.plainWhole = !point && !exponent;
  if (n.anyDigit) {
    n.value = std::strtod(clean.c_str(), nullptr);
    errno = 0;
    // Parsed from the text again, since narrowing value would round twice. ERANGE can also report
    // a result too small, hence the isinf test.
    n.single = std::strtof(clean.c_str(), nullptr);
    n.singleOverflow = errno == ERANGE && std::isinf(n.single);
  }
  takeTypeMark(n, text, end);
  return n;
}

BasedNumber readHexText(std::string_view text, std::size_t pos, bool octal) {
  BasedNumber b;
  NumberText& n = b.number;
  std::size_t i = pos;
  bool negative = false;
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
  uint64_t digits = 0;
  for (; i < text.size(); ++i) {
    int d = hexDigit(text[i], octal);
    if (d < 0) break;
    n.anyDigit = true;
    digits = digits * (octal ? 8 : 16) + static_cast<uint64_t>(d);
    if (digits > 0xFFFFFFFFull) {
      b.overflow = true;
      digits &= 0xFFFFFFFFFull;  // keep scanning without growing further
    }
  }
  int64_t value = static_cast<int64_t>(digits);
  if (digits >= 0x8000 && digits <= 0xFFFF) {
    value -= 0x10000;
  } else if (digits >= 0x80000000ull && digits <= 0xFFFFFFFFull) {
    value -= 0x100000000ll;
  }
  // The sign applies after the wrap: FFFF is 65535 - 65536 = -1, so "-FFFF" gives 1.
  if (negative) value = -value;
  n.value = static_cast<double>(value);
  n.single = static_cast<float>(value);
  n.plainWhole = true;
  takeTypeMark(n, text, i);
  return b;
}

}  // namespace dotward
