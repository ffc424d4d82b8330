// The field line: the format of DOTWARD.CFG and of message files. Fields are separated
// by ",", texts are written between double quotes, numbers in the file number form, and
// the line ends with CR LF.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "core/keyer.h"

namespace dotward {

// A field: a text, a single or a 16-bit integer.
using Field = std::variant<std::string, float, int16_t>;

// The bytes of one field line. Texts are written unchanged between the quotes.
std::string fieldLineText(const std::vector<Field>& fields);

// Writes one field line to `file`; a write failure raises the message of its cause.
void writeFieldLine(OutputFile& file, const std::vector<Field>& fields);

// `text` with the bytes that a quoted field cannot carry replaced, so that it reads back
// as one field of the same length that is keyed the same way: a double quote (which
// would end the field early) becomes "`", and Ctrl-Z (the end of the file) and NUL
// (dropped on reading) become blanks. All of them are sent as word spaces.
std::string storableText(std::string_view text);

// A file being read field by field. Bytes come in order with one byte of look-ahead;
// Ctrl-Z counts as the end of the file and NUL bytes are dropped wherever they occur.
struct FieldReader {
  InputFile& file;
  std::string buffer;
  std::size_t position = 0;
  bool atEnd = false;
  explicit FieldReader(InputFile& input) : file(input) {}
};

// The next byte without taking it, or -1 at the end of the file. A read failure raises
// the message of its cause.
int peekByte(FieldReader& reader);
// Takes the byte that peekByte returned.
void takeByte(FieldReader& reader);

enum class ReadKind { text, single, integer };

// Reads the next field as `kind` and returns it as that member of Field. Raises "Input
// past end of file" when no field is left, "Overflow" for a number beyond the kind's
// range (or a hexadecimal or octal one needing more than 32 bits), "Type mismatch" for a
// misused "%" or "&" type mark.
Field readField(FieldReader& reader, ReadKind kind);

}  // namespace dotward
