/*
 * Feeds byte strings to the key decoder and compares the keys that come out, with times made up by
 * the tests, so the 25 ms delay is checked to the millisecond without sleeping. The tables run
 * through keysOf, which shows what bytes mean but not when they are decided; the later tests call
 * feedKeyBytes and takeKey themselves to pin down that moment. Pending bytes are checked too,
 * because dropped input gives no key to compare.
 */
#include "platform/linux/terminal/key_decoder.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace dotward::linux_machine {
namespace {

using std::chrono::milliseconds;

// The 0 byte needs the counted constructor, as a plain literal would end before it. ext(72) is the
// bytes 0 and 72, the Up arrow.
std::string ext(int scan) { return std::string(1, '\0') + static_cast<char>(scan); }

// Every key the bytes give, read at once and then after the Escape delay has passed.
std::vector<std::string> keysOf(std::string_view bytes) {
  KeyDecoder d;
  feedKeyBytes(d, bytes, milliseconds(1000));
  std::vector<std::string> keys;
  // The first pass takes what the bytes settle by themselves; the second, 1000 ms later, is far
  // past the delay and settles a tail such as a lone Escape.
  for (KeyTime t : {KeyTime(milliseconds(1000)), KeyTime(milliseconds(2000))})
    for (std::string k = takeKey(d, t); !k.empty(); k = takeKey(d, t)) keys.push_back(k);
  EXPECT_TRUE(d.pending.empty()) << "bytes left undecided";
  return keys;
}

struct Case {
  const char* what;
  // A std::string rather than a char pointer, so that a case can hold a 0 byte, as Ctrl+Space
  // does.
  std::string bytes;
  std::vector<std::string> keys;
};

void expectCases(const std::vector<Case>& cases) {
  for (const Case& c : cases) EXPECT_EQ(keysOf(c.bytes), c.keys) << c.what;
}

// Ctrl+Space sends a 0 byte, which alone would read as the start of an extended key, so it becomes
// 0 followed by 3.
TEST(KeyDecoder, OrdinaryKeysAreTheirBytes) {
  expectCases({
      {"letters and signs", "aZ9,", {"a", "Z", "9", ","}},
      {"Enter", "\r", {"\r"}},
      {"Ctrl+J", "\n", {"\n"}},
      {"Tab", "\t", {"\t"}},
      {"Backspace as DEL", "\x7f", {"\b"}},
      {"Backspace as Ctrl+H", "\b", {"\b"}},
      {"Ctrl+A and Ctrl+Z", "\x01\x1a", {"\x01", "\x1a"}},
      {"Ctrl+C", "\x03", {"\x03"}},
      {"Ctrl+Space is the PC's Ctrl+@", std::string(1, '\0'), {ext(3)}},
  });
}

// Terminals disagree on these keys: after the Escape, Home arrives as [H, [1~, [7~ or OH, and all
// four must give 71.
TEST(KeyDecoder, CursorAndEditingKeys) {
  expectCases({
      {"arrows", "\x1b[A\x1b[B\x1b[C\x1b[D", {ext(72), ext(80), ext(77), ext(75)}},
      {"Home and End letters", "\x1b[H\x1b[F", {ext(71), ext(79)}},
      {"Home and End by number",
       "\x1b[1~\x1b[7~\x1b[4~\x1b[8~",
       {ext(71), ext(71), ext(79), ext(79)}},
      {"Insert, Delete", "\x1b[2~\x1b[3~", {ext(82), ext(83)}},
      {"Page Up, Page Down", "\x1b[5~\x1b[6~", {ext(73), ext(81)}},
      {"application cursor keys", "\x1bOA\x1bOD\x1bOH\x1bOF", {ext(72), ext(75), ext(71), ext(79)}},
      {"Shift+Tab", "\x1b[Z", {ext(15)}},
  });
}

// The number after the semicolon is 1 plus Shift 1, Alt 2 and Ctrl 4. So 5 is Ctrl, and 7 is
// Ctrl+Alt, which gives Ctrl+Left's 115 rather than Alt+Left's 155.
TEST(KeyDecoder, ModifiedKeys) {
  expectCases({
      {"Ctrl+Left, Ctrl+Right", "\x1b[1;5D\x1b[1;5C", {ext(115), ext(116)}},
      {"Ctrl+Home, Ctrl+End", "\x1b[1;5H\x1b[1;5F", {ext(119), ext(117)}},
      {"Ctrl+Home by number", "\x1b[1;5~", {ext(119)}},
      {"Ctrl+PgUp, Ctrl+PgDn", "\x1b[5;5~\x1b[6;5~", {ext(132), ext(118)}},
      {"Ctrl+Up, Ctrl+Down", "\x1b[1;5A\x1b[1;5B", {ext(141), ext(145)}},
      {"Ctrl+Delete", "\x1b[3;5~", {ext(147)}},
      {"Alt+Left", "\x1b[1;3D", {ext(155)}},
      {"Ctrl+Alt+Left counts as Ctrl", "\x1b[1;7D", {ext(115)}},
      {"Shift+Left is Left", "\x1b[1;2D", {ext(75)}},
      {"rxvt Ctrl by final byte", "\x1b[5^\x1b[7^", {ext(132), ext(119)}},
      {"rxvt Ctrl arrows", "\x1bOd\x1bOc", {ext(115), ext(116)}},
      {"rxvt Shift arrows", "\x1b[d", {ext(75)}},
      {"Alt arrow as Escape prefix", "\x1b\x1b[D", {ext(155)}},
  });
}

// A plain offset would go wrong: sequence numbers jump from 15 for F5 to 17 for F6, and scan codes
// from 68 for F10 to 133 for F11. In the Linux console form the second [ must not end the
// sequence.
TEST(KeyDecoder, FunctionKeys) {
  expectCases({
      {"F1-F4 SS3", "\x1bOP\x1bOQ\x1bOR\x1bOS", {ext(59), ext(60), ext(61), ext(62)}},
      {"F1-F5 by number",
       "\x1b[11~\x1b[12~\x1b[13~\x1b[14~\x1b[15~",
       {ext(59), ext(60), ext(61), ext(62), ext(63)}},
      {"F6-F10",
       "\x1b[17~\x1b[18~\x1b[19~\x1b[20~\x1b[21~",
       {ext(64), ext(65), ext(66), ext(67), ext(68)}},
      {"F11, F12", "\x1b[23~\x1b[24~", {ext(133), ext(134)}},
      {"Linux console F1-F5", "\x1b[[A\x1b[[B\x1b[[E", {ext(59), ext(60), ext(63)}},
      {"Shift+F1, Ctrl+F1, Alt+F1", "\x1b[1;2P\x1b[1;5P\x1b[1;3P", {ext(84), ext(94), ext(104)}},
      {"Shift+F10, Ctrl+F12", "\x1b[21;2~\x1b[24;5~", {ext(93), ext(138)}},
  });
}

// Alt gives the scan code of the key, so q and Q are both 16. Some literals are split after the
// Escape because a hex escape would swallow a following a or digit.
TEST(KeyDecoder, AltWithAKey) {
  expectCases({
      {"Alt+Q, Alt+q", "\x1bq\x1bQ", {ext(16), ext(16)}},
      {"Alt+A, Alt+Z, Alt+M",
       "\x1b"
       "a\x1bz\x1bm",
       {ext(30), ext(44), ext(50)}},
      {"Alt+1, Alt+0",
       "\x1b"
       "1\x1b"
       "0",
       {ext(120), ext(129)}},
      {"Alt+Backspace", "\x1b\x7f", {ext(14)}},
  });
}

// The arrow and the note have PC glyphs at 0x1b and 0x0d, and returning those bytes would look
// like Escape and Enter. The overlong pair c1 81 would decode to A if accepted.
TEST(KeyDecoder, UnicodeBecomesThePcByte) {
  expectCases({
      {"e acute", "\xc3\xa9", {"\x82"}},
      {"shade block", "\xe2\x96\x91", {"\xb0"}},
      {"pound, beta look-alike", "\xc2\xa3\xce\xb2", {"\x9c", "\xe1"}},
      {"no PC glyph: euro, emoji", "\xe2\x82\xac\xf0\x9f\x98\x80x", {"x"}},
      {"control glyph is not a control key", "\xe2\x86\x90\xe2\x99\xaa", {}},
      {"bad UTF-8 dropped", "\xff\x80\xc3z", {"z"}},
      {"overlong form dropped", "\xc1\x81y", {"y"}},
  });
}

// The trailing letter shows that the end was found exactly: stopping early in [12;40R would leak
// digits or the R as keys. In the last case a new Escape abandons the unfinished sequence and
// starts Up.
TEST(KeyDecoder, UnknownSequencesAreDroppedWhole) {
  expectCases({
      {"unknown CSI", "\x1b[99~a", {"a"}},
      {"cursor position report", "\x1b[12;40Rb", {"b"}},
      {"private CSI", "\x1b[?1;2cc", {"c"}},
      {"mouse report", "\x1b[<0;10;5Md", {"d"}},
      {"intermediate byte", "\x1b[1 qe", {"e"}},
      {"unknown SS3", "\x1bOzf", {"f"}},
      {"begin key", "\x1b[Eg", {"g"}},
      {"Alt with a control key", "\x1b\x01h", {"h"}},
      {"sequence broken by a new one", "\x1b[1;\x1b[A", {ext(72)}},
  });
}

// The limit is inclusive: fed at 100 ms, the Escape still waits at 124 and is a key at exactly
// 125.
TEST(KeyDecoder, LoneEscapeWaitsForTheDelay) {
  KeyDecoder d;
  feedKeyBytes(d, "\x1b", milliseconds(100));
  EXPECT_EQ(takeKey(d, milliseconds(100)), "");
  EXPECT_EQ(takeKey(d, milliseconds(124)), "");
  EXPECT_EQ(timeUntilDecided(d, milliseconds(124)), KeyTime(milliseconds(1)));
  EXPECT_EQ(takeKey(d, milliseconds(125)), "\x1b");
  EXPECT_EQ(takeKey(d, milliseconds(125)), "");
  EXPECT_EQ(timeUntilDecided(d, milliseconds(125)), std::nullopt);
}

TEST(KeyDecoder, LaterBytesCompleteASequence) {
  struct Split {
    const char* what;
    std::string first, second;
    std::string key;
  };
  // In the last case the decoder must remember across feeds that it is discarding: 1D still
  // belongs to the over-long sequence and only the a is a key.
  for (const Split& s : std::vector<Split>{
           {"Escape then a letter is Alt", "\x1b", "x", ext(45)},
           {"Escape then [A is Up", "\x1b", "[A", ext(72)},
           {"split CSI", "\x1b[1;", "5D", ext(115)},
           {"split UTF-8", "\xe2\x96", "\x91", "\xb0"},
           {"over-long sequence dropped up to its end", "\x1b[" + std::string(40, ';'), "1Da", "a"},
       }) {
    KeyDecoder d;
    feedKeyBytes(d, s.first, milliseconds(0));
    EXPECT_EQ(takeKey(d, milliseconds(20)), "") << s.what;
    feedKeyBytes(d, s.second, milliseconds(20));
    // 30 ms after the first byte but only 10 after the last: decided by the bytes alone
    EXPECT_EQ(takeKey(d, milliseconds(30)), s.key) << s.what;
    EXPECT_TRUE(d.pending.empty()) << s.what;
  }
}

// Two Escapes may be the start of an Alt arrow, so neither is given before the delay; then the
// first is Escape and the rest is decided by itself.
TEST(KeyDecoder, IncompleteKeysDecidedByTheDelay) {
  struct Timed {
    const char* what;
    std::string bytes;
    std::vector<std::string> at24ms, at25ms;
  };
  auto drain = [](KeyDecoder& d, KeyTime t) {
    std::vector<std::string> keys;
    for (std::string k = takeKey(d, t); !k.empty(); k = takeKey(d, t)) keys.push_back(k);
    return keys;
  };
  for (const Timed& c : std::vector<Timed>{
           {"two Escapes", "\x1b\x1b", {}, {"\x1b", "\x1b"}},
           {"Escape before a lone [", "\x1b\x1b[", {}, {"\x1b", ext(26)}},
           {"Alt+[", "\x1b[", {}, {ext(26)}},
           {"Alt+Shift+O", "\x1bO", {}, {ext(24)}},
           {"cut-off CSI dropped", "\x1b[1;5", {}, {}},
           {"cut-off UTF-8 dropped", "\xe2\x96", {}, {}},
           {"key before a lone Escape", "a\x1b", {"a"}, {"\x1b"}},
       }) {
    KeyDecoder d;
    feedKeyBytes(d, c.bytes, milliseconds(0));
    EXPECT_EQ(drain(d, milliseconds(24)), c.at24ms) << c.what;
    // Bytes must still wait at 24 ms, or a cut-off sequence dropped too early would pass, as it
    // gives no key either way.
    EXPECT_FALSE(d.pending.empty()) << c.what;
    EXPECT_EQ(drain(d, milliseconds(25)), c.at25ms) << c.what;
    EXPECT_TRUE(d.pending.empty()) << c.what;
  }
}

// The first Escape is a key by itself, and the cut-off [1 sequence behind it is dropped without
// any later time being given.
TEST(KeyDecoder, EndOfInputDecidesAtOnce) {
  KeyDecoder d;
  feedKeyBytes(d, "\x1b\x1b[1", milliseconds(0));
  EXPECT_EQ(takeKeyAtEnd(d), "\x1b");
  EXPECT_EQ(takeKeyAtEnd(d), "");
  EXPECT_TRUE(d.pending.empty());
}

}  // namespace
}  // namespace dotward::linux_machine
