// The field line: the format of DOTWARD.CFG and of message files.
#pragma once

#include <string>
#include <variant>
#include <vector>

#include "core/keyer.h"

namespace dotward {

// A field to write: a text, a single or a 16-bit integer.
using Field = std::variant<std::string, float, int16_t>;

// The bytes of one field line: fields separated by ",", texts quoted, CR LF at the end.
std::string fieldLineText(const std::vector<Field>& fields);

// Writes one field line to `file`; a write failure is a run-time error naming the cause.
void writeFieldLine(OutputFile& file, const std::vector<Field>& fields);

// A file being read field by field, with one byte of look-ahead; Ctrl-Z ends it and NUL
// bytes are dropped.
struct FieldReader {
  InputFile& file;
  std::string buffer;
  std::size_t position = 0;
  bool atEnd = false;
};

enum class ReadKind { text, single, integer };

// Reads the next field; raises "Input past end of file", "Overflow" or "Type mismatch".
Field readField(FieldReader& reader, ReadKind kind);

}  // namespace dotward
