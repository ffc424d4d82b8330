// The PC character set (code page 437) as Unicode: what the terminal shows for each byte
// of the screen, and which byte a typed Unicode character stands for.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace dotward::linux_machine {

// The UTF-8 text of the glyph the PC shows for a byte: one code point for each of the
// 256 codes, control codes 1 to 31 and 127 as their screen glyphs, 0 and 255 as blanks.
std::string_view cp437Glyph(uint8_t byte);

// The byte whose glyph is the code point (a few look-alike code points included), or
// nothing when the PC character set has no such character.
std::optional<uint8_t> cp437Byte(char32_t codePoint);

}  // namespace dotward::linux_machine
