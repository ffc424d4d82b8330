/*
 * Converts between field values and the comma-separated lines kept in files. For reading,
 * readField skips blanks and collects the raw bytes of a field, noting what ended it; consumeAfter
 * then uses that ending to pass over the rest of the separator, and numbers are converted last.
 * Bytes reach these steps through peekByte and takeByte, which share the reader's buffer, position
 * and end mark. Writing builds the whole line in memory and hands it over in one call.
 */
#include "settings/field_line.h"

#include "core/error.h"
#include "core/faults.h"
#include "core/number_text.h"
#include "core/numeric.h"

namespace dotward {

namespace {

constexpr int endOfFileByte = 26;  // Ctrl-Z
constexpr long readChunk = 4096;

// What ended a collected field; it decides what is consumed after it.
enum class Ending { endOfFile, comma, carriageReturn, quoteOrSpace };

void consumeAfter(FieldReader& reader, Ending ending) {
  switch (ending) {
    case Ending::endOfFile:
    case Ending::comma:
      return;
    case Ending::carriageReturn:
      if (peekByte(reader) == '\n') takeByte(reader);
      return;
    case Ending::quoteOrSpace:
      while (peekByte(reader) == ' ') takeByte(reader);
      // One comma or line end after the blanks belongs to the same separator, so "1 , 2" gives 1
      // and 2 with no empty field between. In "1 2" the blank alone separates and the 2 stays for
      // the next field.
      if (peekByte(reader) == ',') {
        takeByte(reader);
      } else if (peekByte(reader) == '\r') {
        takeByte(reader);
        if (peekByte(reader) == '\n') takeByte(reader);
      }
      return;
  }
}

// The bytes of a quoted text up to the closing quote or the end of the file; the
// opening quote has been taken.
std::string collectQuoted(FieldReader& reader, Ending& ending) {
  std::string bytes;
  // Stands unless a closing quote is found, so an unclosed text returns what was read up to the
  // end of the file.
  ending = Ending::endOfFile;
  for (int c; (c = peekByte(reader)) >= 0;) {
    takeByte(reader);
    if (c == '"') {
      ending = Ending::quoteOrSpace;
      break;
    }
    bytes += static_cast<char>(c);
  }
  return bytes;
}

// An unquoted text (up to a comma or CR) or number (also up to a space). An LF never ends
// the field, and a CR right after LFs is dropped, so hand-written LF line ends run on.
std::string collectUnquoted(FieldReader& reader, bool number, Ending& ending) {
  std::string bytes;
  ending = Ending::endOfFile;
  bool afterLineFeed = false;
  for (int c; (c = peekByte(reader)) >= 0;) {
    takeByte(reader);
    if (c == ',') {
      ending = Ending::comma;
      break;
    }
    if (c == '\r') {
      // One CR is forgiven after an LF: LF CR 800 following a 1 gives 1800. In 1, LF, CR, CR, 5
      // the second CR ends the field, since the flag was cleared by the first.
      if (afterLineFeed) {
        afterLineFeed = false;
        continue;
      }
      ending = Ending::carriageReturn;
      break;
    }
    if (c == ' ' && number) {
      ending = Ending::quoteOrSpace;
      break;
    }
    afterLineFeed = c == '\n';
    // A text loses its LFs here; a number keeps them, and numberOf tells readDecimal to pass over
    // them.
    if (c == '\n' && !number) continue;
    bytes += static_cast<char>(c);
  }
  return bytes;
}

// Leading blanks, TABs and LFs go, but at the end just blanks, so X, TAB, blank keeps its TAB.
// Once a first byte is found, a last one must exist too.
std::string trimUnquoted(const std::string& bytes) {
  std::size_t first = bytes.find_first_not_of(" \t\n");
  if (first == std::string::npos) return "";
  std::size_t last = bytes.find_last_not_of(' ');
  return bytes.substr(first, last - first + 1);
}

// The number a field's text holds: "&H" hexadecimal, "&O" or "&" octal, else decimal
// with TAB and LF ignored.
NumberText numberOf(const std::string& text) {
  if (!text.empty() && text[0] == '&') {
    char letter = text.size() > 1 ? text[1] : '\0';
    bool hex = letter == 'H' || letter == 'h';
    bool octalLetter = letter == 'O' || letter == 'o';
    // Digits start after the letter, or directly after "&" when there is none: "&17" is octal 15.
    BasedNumber based = readHexText(text, hex || octalLetter ? 2 : 1, !hex);
    if (based.overflow) raiseError("Overflow");
    return based.number;
  }
  return readDecimal(text, 0, "\t\n");
}

}  // namespace

std::string fieldLineText(const std::vector<Field>& fields) {
  std::string line;
  for (std::size_t i = 0; i < fields.size(); ++i) {
    if (i > 0) line += ',';
    // A Field holds one of the three types, so exactly one of these tests adds text. Quotes inside
    // a text are not escaped; storableText has to replace them beforehand.
    if (auto text = std::get_if<std::string>(&fields[i])) line += '"' + *text + '"';
    if (auto single = std::get_if<float>(&fields[i])) line += fileNumberForm(*single);
    if (auto integer = std::get_if<int16_t>(&fields[i])) line += fileNumberForm(*integer);
  }
  return line + "\r\n";
}

void writeFieldLine(OutputFile& file, const std::vector<Field>& fields) {
  if (Fault fault = file.write(fieldLineText(fields))) raiseFault(fault);
}

std::string storableText(std::string_view text) {
  std::string stored(text);
  for (char& c : stored) {
    if (c == '"') c = '`';
    if (c == endOfFileByte || c == '\0') c = ' ';
  }
  return stored;
}

int peekByte(FieldReader& reader) {
  for (;;) {
    while (reader.position < reader.buffer.size()) {
      // Unsigned, so that bytes of 128 and above do not turn negative and pass for the end of the
      // file.
      auto c = static_cast<unsigned char>(reader.buffer[reader.position]);
      if (c == 0) {
        ++reader.position;
        continue;
      }
      // Ctrl-Z is not taken; the mark stays set, so later calls return -1 as well.
      if (c == endOfFileByte) reader.atEnd = true;
      return reader.atEnd ? -1 : c;
    }
    if (reader.atEnd) return -1;
    reader.buffer.resize(readChunk);
    Fault fault;
    long count = reader.file.read(reader.buffer.data(), readChunk, fault);
    if (count < 0) {
      // Drops the room made for the read, so those bytes are not served as data if the reader is
      // used again.
      reader.buffer.clear();
      raiseFault(fault);
    }
    reader.buffer.resize(static_cast<std::size_t>(count));
    reader.position = 0;
    // A short read is normal and just leads to another one; zero bytes alone mean the end.
    if (count == 0) reader.atEnd = true;
  }
}

void takeByte(FieldReader& reader) {
  // Peeking first steps over NULs and refills the buffer, so the position moves past the byte that
  // was really returned.
  if (peekByte(reader) >= 0) ++reader.position;
}

Field readField(FieldReader& reader, ReadKind kind) {
  while (peekByte(reader) == ' ') takeByte(reader);
  // Separates a missing field from an empty one: after "1," this raises, while "1," with CR LF
  // behind it gives 0.
  if (peekByte(reader) < 0) raiseError("Input past end of file");

  Ending ending;
  if (kind == ReadKind::text) {
    if (peekByte(reader) == '"') {
      takeByte(reader);
      std::string text = collectQuoted(reader, ending);
      consumeAfter(reader, ending);
      return text;
    }
    std::string text = trimUnquoted(collectUnquoted(reader, false, ending));
    consumeAfter(reader, ending);
    return text;
  }

  std::string text = collectUnquoted(reader, true, ending);
  consumeAfter(reader, ending);
  NumberText number = numberOf(text);
  if (number.markMisused) raiseError("Type mismatch");
  if (kind == ReadKind::integer) {
    double whole = roundHalfEven(number.value);
    // Checked after rounding, so -32768.5 passes as -32768 and 32767.5 fails as 32768. The negated
    // form also rejects a NaN.
    if (!(whole >= -32768 && whole <= 32767)) raiseError("Overflow");
    return static_cast<int16_t>(whole);
  }
  if (number.singleOverflow) raiseError("Overflow");
  return number.single;
}

}  // namespace dotward
