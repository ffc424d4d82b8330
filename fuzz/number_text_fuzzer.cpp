// Decimal and hexadecimal number reading on arbitrary text: no crash, no read past the
// text, and the position always inside it.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "core/number_text.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  for (std::string_view skipped : {std::string_view(""), std::string_view(" \t\r\n")}) {
    auto n = dotward::readDecimal(text, 0, skipped);
    if (n.end > text.size()) std::abort();
    if (!n.anyDigit && n.value != 0) std::abort();
  }
  for (bool octal : {false, true}) {
    auto b = dotward::readHexText(text, 0, octal);
    if (b.number.end > text.size()) std::abort();
    if (!b.overflow && (b.number.value < -4294967295.0 || b.number.value > 4294967295.0))
      std::abort();
  }
  return 0;
}
