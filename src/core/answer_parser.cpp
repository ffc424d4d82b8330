// The answer parser of prompts: fields separated by commas, quoted or plain texts, and
// numbers in the forms the number reader knows.
#include <cmath>

#include "core/console.h"
#include "core/number_text.h"
#include "core/numeric.h"

namespace dotward {

namespace {

// Blanks between fields.
bool isFieldBlank(char c) { return c == ' ' || c == '\t' || c == '\n'; }

// Blanks passed over inside a decimal number.
constexpr std::string_view numberBlanks = " \t\r\n";

bool isOctalDigit(char c) { return c >= '0' && c <= '7'; }

// Reads a number at `pos`: "&H" hexadecimal, "&O" or "&" and a digit octal, else decimal.
BasedNumber readNumber(std::string_view line, std::size_t pos) {
  // A lone "&" at the end of the line, or one before any other character, falls through to the
  // decimal reader.
  if (pos < line.size() && line[pos] == '&' && pos + 1 < line.size()) {
    const char next = line[pos + 1];
    if (next == 'H' || next == 'h') return readHexText(line, pos + 2);
    if (next == 'O' || next == 'o') return readHexText(line, pos + 2, true);
    // Here the digit after "&" already belongs to the number, so reading starts one place on and
    // not two: "&17" reads "17" in octal, which is 15.
    if (isOctalDigit(next)) return readHexText(line, pos + 1, true);
  }
  return BasedNumber{readDecimal(line, pos, numberBlanks), false};
}

}  // namespace

// A refusal returns an empty value list, so a caller cannot pick up the fields read before the one
// that failed.
ParsedAnswer parseAnswer(std::string_view line, const std::vector<FieldKind>& kinds) {
  ParsedAnswer refused;
  ParsedAnswer answer;
  std::size_t pos = 0;
  auto skipBlanks = [&] {
    while (pos < line.size() && isFieldBlank(line[pos])) ++pos;
  };
  for (std::size_t field = 0; field < kinds.size(); ++field) {
    skipBlanks();
    FieldValue value;
    if (kinds[field] == FieldKind::textField) {
      if (pos < line.size() && line[pos] == '"') {
        // Without a closing quote the text runs to the end of the line, trailing blanks and commas
        // included.
        const std::size_t close = line.find('"', pos + 1);
        const std::size_t end = close == std::string_view::npos ? line.size() : close;
        value.text = std::string(line.substr(pos + 1, end - pos - 1));
        pos = close == std::string_view::npos ? line.size() : close + 1;
      } else {
        const std::size_t comma = line.find(',', pos);
        const std::size_t end = comma == std::string_view::npos ? line.size() : comma;
        value.text = std::string(line.substr(pos, end - pos));
        // A text of nothing but spaces finds no last character and is erased from 0, which leaves
        // it empty.
        const std::size_t last = value.text.find_last_not_of(' ');
        value.text.erase(last == std::string::npos ? 0 : last + 1);
        pos = end;
      }
    } else {
      const BasedNumber read = readNumber(line, pos);
      const NumberText& n = read.number;
      // Tested before the ranges, so "40000%" is a type mismatch although 40000 would also
      // overflow an integer field.
      if (n.markMisused) return {AnswerStatus::typeMismatch, {}};
      if (read.overflow) return {AnswerStatus::overflow, {}};
      if (kinds[field] == FieldKind::singleField) {
        if (n.singleOverflow || std::isinf(n.single)) return {AnswerStatus::overflow, {}};
        value.single = n.single;
      } else {
        const double whole = roundHalfEven(n.value);
        // The range is tested after rounding: 32767.4 becomes 32767 and passes, 32767.5 becomes
        // 32768 and overflows. The negated form also turns away NaN, which must not reach the
        // cast.
        if (!(whole >= -32768 && whole <= 32767)) return {AnswerStatus::overflow, {}};
        value.integer = static_cast<int16_t>(whole);
      }
      pos = n.end;
    }
    answer.values.push_back(std::move(value));
    skipBlanks();
    // The last field must end the line and an earlier one must be followed by a comma. With two
    // fields, "20,10,5" fails at the second comma and "20" for want of the first.
    if (field + 1 == kinds.size()) {
      if (pos != line.size()) return refused;
    } else {
      if (pos >= line.size() || line[pos] != ',') return refused;
      ++pos;
    }
  }
  answer.status = AnswerStatus::accepted;
  return answer;
}

}  // namespace dotward
