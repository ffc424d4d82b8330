// First cut; the configuration file work replaces it.
#include "settings/field_line.h"

#include "core/error.h"
#include "core/numeric.h"

namespace dotward {

std::string fieldLineText(const std::vector<Field>& fields) {
  std::string out;
  for (std::size_t i = 0; i < fields.size(); ++i) {
    if (i) out += ',';
    if (auto t = std::get_if<std::string>(&fields[i])) out += '"' + *t + '"';
    if (auto f = std::get_if<float>(&fields[i])) out += fileNumberForm(*f);
    if (auto n = std::get_if<int16_t>(&fields[i])) out += fileNumberForm(*n);
  }
  return out + "\r\n";
}
void writeFieldLine(OutputFile& file, const std::vector<Field>& fields) {
  if (file.write(fieldLineText(fields)) != 0) raiseError("Device I/O error");
}
Field readField(FieldReader&, ReadKind) { raiseError("Input past end of file"); }

}  // namespace dotward
