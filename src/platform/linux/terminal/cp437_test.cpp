/*
 * Checks the two directions of the code page 437 mapping against each other: sample glyphs are
 * compared with literal text, bytes 1 to 255 go to UTF-8 and back, and characters outside the
 * glyph table are looked up.
 */
#include "platform/linux/terminal/cp437.h"

#include <gtest/gtest.h>

#include <set>
#include <string>

namespace dotward::linux_machine {
namespace {

TEST(Cp437, GlyphsOfSomeCodes) {
  struct Case {
    int byte;
    const char* glyph;
  };
  for (const Case& c :
       {Case{0x00, " "}, Case{0x01, "☺"}, Case{0x07, "•"}, Case{0x08, "◘"}, Case{0x0D, "♪"},
        Case{0x1B, "←"}, Case{0x1F, "▼"}, Case{0x20, " "}, Case{0x41, "A"}, Case{0x7E, "~"},
        Case{0x7F, "⌂"}, Case{0x80, "Ç"}, Case{0x9E, "₧"}, Case{0xB0, "░"}, Case{0xC5, "┼"},
        Case{0xDB, "█"}, Case{0xE1, "ß"}, Case{0xFE, "■"}, Case{0xFF, "\u00A0"}})
    EXPECT_EQ(cp437Glyph(static_cast<uint8_t>(c.byte)), c.glyph) << c.byte;
}

TEST(Cp437, EveryByteHasItsOwnGlyphAndComesBack) {
  std::set<std::string_view> seen;
  // Byte 0 is left out because it shows the same blank as 0x20: its glyph would count as repeated
  // and map back to 0x20.
  for (int b = 1; b < 256; ++b) {
    std::string_view g = cp437Glyph(static_cast<uint8_t>(b));
    EXPECT_TRUE(seen.insert(g).second) << "glyph of " << b << " repeated";
    // decode the one code point of the glyph and map it back
    auto u = [&](std::size_t i) { return static_cast<char32_t>(static_cast<unsigned char>(g[i])); };
    // For byte 1 the glyph's bytes E2 98 BA give 0x2000 | 0x600 | 0x3A = U+263A.
    char32_t cp = g.size() == 1   ? u(0)
                  : g.size() == 2 ? ((u(0) & 0x1F) << 6) | (u(1) & 0x3F)
                                  : ((u(0) & 0x0F) << 12) | ((u(1) & 0x3F) << 6) | (u(2) & 0x3F);
    ASSERT_LE(g.size(), 3u) << b;
    EXPECT_EQ(cp437Byte(cp), b) << b;
  }
}

TEST(Cp437, UnicodeWithoutAPcCharacter) {
  EXPECT_EQ(cp437Byte(U'\u20AC'), std::nullopt);  // euro sign
  EXPECT_EQ(cp437Byte(U'\U0001F600'), std::nullopt);
  // The glyph of 0xE1 is U+00DF, so this match comes from the aliases, searched after the glyphs.
  EXPECT_EQ(cp437Byte(U'\u03B2'), 0xE1);  // beta stands for the sharp s
}

}  // namespace
}  // namespace dotward::linux_machine
