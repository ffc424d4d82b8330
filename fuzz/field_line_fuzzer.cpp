// The field reader on arbitrary file bytes, read as the configuration's ten fields and
// then as texts until the end: no crash, only the reader's own error texts, and every
// field takes at least one byte, so reading always ends.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "core/error.h"
#include "settings/field_line.h"

namespace {

struct BytesInput : dotward::InputFile {
  std::string_view bytes;
  std::size_t at = 0;
  explicit BytesInput(std::string_view b) : bytes(b) {}
  long read(char* buffer, long n, dotward::Fault&) override {
    // Small, varying reads so that look-ahead crosses buffer refills.
    long count = std::min<long>(n, static_cast<long>(bytes.size() - at));
    if (count > 3) count = 1 + static_cast<long>(at % 3);
    bytes.copy(buffer, static_cast<std::size_t>(count), at);
    at += static_cast<std::size_t>(count);
    return count;
  }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using dotward::ReadKind;
  std::string_view bytes(reinterpret_cast<const char*>(data), size);
  const ReadKind order[] = {
      ReadKind::text,   ReadKind::single,  ReadKind::single,  ReadKind::single, ReadKind::single,
      ReadKind::single, ReadKind::integer, ReadKind::integer, ReadKind::single, ReadKind::single};
  BytesInput input(bytes);
  dotward::FieldReader reader(input);
  std::size_t fields = 0;
  try {
    for (;; ++fields) {
      if (fields > size) std::abort();  // a field that took no byte
      dotward::Field f = dotward::readField(reader, fields < 10 ? order[fields] : ReadKind::text);
      if (auto text = std::get_if<std::string>(&f)) {
        if (text->find('\0') != std::string::npos || text->find('\x1a') != std::string::npos)
          std::abort();
      }
    }
  } catch (const dotward::RuntimeError& error) {
    if (error.message != "Input past end of file" && error.message != "Overflow" &&
        error.message != "Type mismatch")
      std::abort();
  }
  return 0;
}
