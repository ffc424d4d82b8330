// Reading numbers from text, shared by the answer parser, the field reader and the port
// menu: decimal numbers, the hexadecimal text rule, and type marks.
#pragma once

#include <cstddef>
#include <string_view>

namespace dotward {

// A number read from text.
struct NumberText {
  double value = 0;             // the number to double precision, for range checks
  float single = 0;             // the number rounded once to single precision
  bool singleOverflow = false;  // beyond the single range
  bool plainWhole = false;      // digits alone: no point, no exponent, no other base
  bool anyDigit = false;
  // A type mark ("!", "#", "%" or "&") right after the number is taken with it (`end` is
  // past it); the mark changes nothing but whether the number is allowed.
  bool markMisused = false;  // "%" or "&" where the number does not allow it
  std::size_t end = 0;       // position after the number and its type mark
};

// Reads a decimal number at `pos`: sign, digits with at most one point, an exponent
// ("E" or "D", either case). Bytes listed in `skipped` are passed over anywhere inside.
// Stops at the first byte that does not fit; then takes one type mark when present.
NumberText readDecimal(std::string_view text, std::size_t pos, std::string_view skipped);

// The hexadecimal text rule: optional sign, hexadecimal (or, with octal, 0-7) digits up
// to the first other character; 8000H-FFFFH unsigned count as 16-bit two's complement,
// larger values as 32-bit; more than 32 bits set `overflow`. Then one type mark.
struct BasedNumber {
  NumberText number;
  bool overflow = false;
};
BasedNumber readHexText(std::string_view text, std::size_t pos, bool octal = false);

}  // namespace dotward
