#include "platform/linux/terminal/cp437.h"

#include <array>
#include <string>

namespace dotward::linux_machine {

namespace {

// Sixteen glyphs per row; 0 is a blank and 255 the no-break space, both shown as blanks.
constexpr std::array<std::string_view, 16> glyphRows = {
    " ☺☻♥♦♣♠•◘○◙♂♀♪♫☼", "►◄↕‼¶§▬↨↑↓→←∟↔▲▼",  " !\"#$%&'()*+,-./", "0123456789:;<=>?",
    "@ABCDEFGHIJKLMNO", "PQRSTUVWXYZ[\\]^_", "`abcdefghijklmno",  "pqrstuvwxyz{|}~⌂",
    "ÇüéâäàåçêëèïîìÄÅ", "ÉæÆôöòûùÿÖÜ¢£¥₧ƒ",  "áíóúñÑªº¿⌐¬½¼¡«»",  "░▒▓│┤╡╢╖╕╣║╗╝╜╛┐",
    "└┴┬├─┼╞╟╚╔╩╦╠═╬╧", "╨╤╥╙╘╒╓╫╪┘┌█▄▌▐▀",  "αßΓπΣσµτΦΘΩδ∞φε∩",  "≡±≥≤⌠⌡÷≈°∙·√ⁿ²■\u00A0",
};

struct Glyph {
  std::string_view text;
  char32_t codePoint;
};

char32_t decodeOne(std::string_view s) {
  auto b = [&](std::size_t i) { return static_cast<char32_t>(static_cast<unsigned char>(s[i])); };
  if (s.size() == 1) return b(0);
  if (s.size() == 2) return ((b(0) & 0x1F) << 6) | (b(1) & 0x3F);
  return ((b(0) & 0x0F) << 12) | ((b(1) & 0x3F) << 6) | (b(2) & 0x3F);
}

std::size_t sequenceLength(unsigned char lead) {
  if (lead < 0x80) return 1;
  if (lead < 0xE0) return 2;
  return 3;  // every glyph of the table lies in the basic plane
}

const std::array<Glyph, 256>& glyphs() {
  static const std::array<Glyph, 256> table = [] {
    std::array<Glyph, 256> t{};
    std::size_t code = 0;
    for (std::string_view row : glyphRows) {
      for (std::size_t i = 0; i < row.size();) {
        std::size_t n = sequenceLength(static_cast<unsigned char>(row[i]));
        std::string_view text = row.substr(i, n);
        t[code++] = Glyph{text, decodeOne(text)};
        i += n;
      }
    }
    return t;
  }();
  return table;
}

// Characters that look the same as a PC glyph but have another code point.
struct Alias {
  char32_t codePoint;
  uint8_t byte;
};
constexpr Alias aliases[] = {
    {U'\u03B2', 0xE1},  // Greek small beta for the sharp s
    {U'\u03BC', 0xE6},  // Greek small mu for the micro sign
    {U'\u2126', 0xEA},  // ohm sign for capital omega
    {U'\u03D5', 0xED},  // phi symbol
    {U'\u2208', 0xEE},  // element of, for small epsilon
    {U'\u2205', 0xED},  // empty set, drawn as phi on the PC
};

}  // namespace

std::string_view cp437Glyph(uint8_t byte) { return glyphs()[byte].text; }

std::optional<uint8_t> cp437Byte(char32_t codePoint) {
  if (codePoint >= 0x20 && codePoint < 0x7F) return static_cast<uint8_t>(codePoint);
  const auto& table = glyphs();
  for (int b = 1; b < 256; ++b)
    if (b != 0x20 && table[b].codePoint == codePoint) return static_cast<uint8_t>(b);
  for (const Alias& a : aliases)
    if (a.codePoint == codePoint) return a.byte;
  return std::nullopt;
}

}  // namespace dotward::linux_machine
