#include "core/number_text.h"

namespace dotward {

NumberText readDecimal(std::string_view, std::size_t pos, std::string_view) {
  NumberText n;
  n.end = pos;
  return n;
}
BasedNumber readHexText(std::string_view, std::size_t pos, bool) {
  BasedNumber b;
  b.number.end = pos;
  return b;
}

}  // namespace dotward
