#include "platform/linux/terminal/key_decoder.h"

#include <cstdint>
#include <optional>
#include <vector>

#include "platform/linux/terminal/cp437.h"

namespace dotward::linux_machine {

namespace {

constexpr char esc = '\x1b';

// No key is sent as a longer sequence: a longer one is dropped, up to its final byte.
constexpr std::size_t longestSequence = 32;

std::string extended(int scan) { return std::string(1, '\0') + static_cast<char>(scan); }

// The result of decoding at the start of the pending bytes.
struct Decoded {
  bool complete = false;
  std::size_t length = 0;  // bytes used, when complete
  std::string key;         // "" when the bytes are dropped
  bool overlong = false;   // an unfinished sequence too long to be a key
};
Decoded incomplete() { return {}; }
Decoded overlong() { return {false, 0, "", true}; }
Decoded done(std::size_t length, std::string key = "") { return {true, length, std::move(key)}; }

// The body of a control sequence from `at`: parameter and intermediate bytes (0x20 to
// 0x3F), then a final byte (0x40 to 0x7E).
enum class BodyState { unfinished, tooLong, broken, ended };
struct Body {
  BodyState state;
  std::size_t end;  // where the final byte is, or the byte that broke the sequence
};
Body scanBody(std::string_view p, std::size_t at) {
  std::size_t i = at;
  while (i < p.size() && p[i] >= 0x20 && p[i] <= 0x3F) ++i;
  if (i >= p.size())
    return {p.size() > longestSequence ? BodyState::tooLong : BodyState::unfinished, i};
  if (p[i] < 0x40 || p[i] > 0x7E) return {BodyState::broken, i};
  return {BodyState::ended, i};
}

// The cursor, editing and function keys that terminals send as sequences.
enum class NamedKey {
  none,
  up,
  down,
  left,
  right,
  home,
  end,
  pageUp,
  pageDown,
  insert,
  del,
  f1,
  f2,
  f3,
  f4,
  f5,
  f6,
  f7,
  f8,
  f9,
  f10,
  f11,
  f12,
  backTab
};

struct ScanCodes {
  int plain, shift, ctrl, alt;
};

ScanCodes scanCodes(NamedKey k) {
  switch (k) {
    case NamedKey::home:
      return {71, 71, 119, 151};
    case NamedKey::up:
      return {72, 72, 141, 152};
    case NamedKey::pageUp:
      return {73, 73, 132, 153};
    case NamedKey::left:
      return {75, 75, 115, 155};
    case NamedKey::right:
      return {77, 77, 116, 157};
    case NamedKey::end:
      return {79, 79, 117, 159};
    case NamedKey::down:
      return {80, 80, 145, 160};
    case NamedKey::pageDown:
      return {81, 81, 118, 161};
    case NamedKey::insert:
      return {82, 82, 146, 162};
    case NamedKey::del:
      return {83, 83, 147, 163};
    case NamedKey::f11:
      return {133, 135, 137, 139};
    case NamedKey::f12:
      return {134, 136, 138, 140};
    case NamedKey::backTab:
      return {15, 15, 15, 15};
    case NamedKey::none:
      return {0, 0, 0, 0};
    default: {
      int i = static_cast<int>(k) - static_cast<int>(NamedKey::f1);
      return {59 + i, 84 + i, 94 + i, 104 + i};
    }
  }
}

// Modifier flags as terminals number them: the parameter is 1 plus the sum of these.
constexpr int shiftBit = 1, altBit = 2, ctrlBit = 4;

// Ctrl wins over Alt, Alt over Shift, as on the PC keyboard, which has one code per key.
std::string namedKey(NamedKey k, int modifiers) {
  if (k == NamedKey::none) return "";
  ScanCodes c = scanCodes(k);
  if (modifiers & ctrlBit) return extended(c.ctrl);
  if (modifiers & altBit) return extended(c.alt);
  if (modifiers & shiftBit) return extended(c.shift);
  return extended(c.plain);
}

// Alt with a key of the main block, by the character the terminal put after Escape.
std::string altKey(char c) {
  static constexpr int letterScan[26] = {30, 48, 46, 32, 18, 33, 34, 35, 23, 36, 37, 38, 50,
                                         49, 24, 25, 16, 19, 31, 20, 22, 47, 17, 45, 21, 44};
  if (c >= 'a' && c <= 'z') return extended(letterScan[c - 'a']);
  if (c >= 'A' && c <= 'Z') return extended(letterScan[c - 'A']);
  if (c >= '1' && c <= '9') return extended(120 + (c - '1'));
  struct Other {
    char c;
    int scan;
  };
  // The other keys of the main block, unshifted and shifted.
  static constexpr Other others[] = {
      {'0', 129}, {')', 129}, {'!', 120}, {'@', 121}, {'#', 122}, {'$', 123},   {'%', 124},
      {'^', 125}, {'&', 126}, {'*', 127}, {'(', 128}, {'-', 130}, {'_', 130},   {'=', 131},
      {'+', 131}, {'[', 26},  {'{', 26},  {']', 27},  {'}', 27},  {';', 39},    {':', 39},
      {'\'', 40}, {'"', 40},  {'`', 41},  {'~', 41},  {'\\', 43}, {'|', 43},    {',', 51},
      {'<', 51},  {'.', 52},  {'>', 52},  {'/', 53},  {'?', 53},  {'\x7f', 14}, {'\b', 14},
      {'\r', 28}, {'\t', 165}};
  for (const Other& o : others)
    if (o.c == c) return extended(o.scan);
  return "";
}

// An ordinary byte as the PC keyboard gives it.
std::string plainKey(char c) {
  if (c == '\x7f') return "\b";
  if (c == '\0') return extended(3);  // Ctrl+@, Ctrl+Space
  return std::string(1, c);
}

// Numeric parameters of a control sequence; missing ones are 0. False when the
// parameters are not plain numbers (private and sub-parameter forms).
bool parseParameters(std::string_view text, std::vector<int>& out) {
  out.assign(1, 0);
  for (char c : text) {
    if (c == ';') {
      out.push_back(0);
    } else if (c >= '0' && c <= '9') {
      if (out.back() < 10000) out.back() = out.back() * 10 + (c - '0');
    } else {
      return false;
    }
  }
  return true;
}

int modifierFlags(int parameter) { return parameter > 1 ? parameter - 1 : 0; }

template <class Code>
struct KeyCode {
  Code code;
  NamedKey key;
};

template <class Code, std::size_t n>
NamedKey keyOf(const KeyCode<Code> (&table)[n], Code code) {
  for (const auto& entry : table)
    if (entry.code == code) return entry.key;
  return NamedKey::none;
}

// The final byte of a cursor or function key: ESC [ A, ESC O P.
NamedKey letterKey(char final) {
  static constexpr KeyCode<char> keys[] = {
      {'A', NamedKey::up},   {'B', NamedKey::down}, {'C', NamedKey::right},   {'D', NamedKey::left},
      {'H', NamedKey::home}, {'F', NamedKey::end},  {'P', NamedKey::f1},      {'Q', NamedKey::f2},
      {'R', NamedKey::f3},   {'S', NamedKey::f4},   {'Z', NamedKey::backTab},
  };
  return keyOf(keys, final);
}

// The number of an ESC [ number ~ key.
NamedKey tildeKey(int number) {
  static constexpr KeyCode<int> keys[] = {
      {1, NamedKey::home}, {7, NamedKey::home}, {2, NamedKey::insert}, {3, NamedKey::del},
      {4, NamedKey::end},  {8, NamedKey::end},  {5, NamedKey::pageUp}, {6, NamedKey::pageDown},
      {11, NamedKey::f1},  {12, NamedKey::f2},  {13, NamedKey::f3},    {14, NamedKey::f4},
      {15, NamedKey::f5},  {17, NamedKey::f6},  {18, NamedKey::f7},    {19, NamedKey::f8},
      {20, NamedKey::f9},  {21, NamedKey::f10}, {23, NamedKey::f11},   {24, NamedKey::f12},
  };
  return keyOf(keys, number);
}

// A control sequence's parameters and final byte, from `at` (after the introducer).
struct Sequence {
  char final = 0;
  std::size_t length = 0;  // of the whole sequence, from the start of the input
  std::vector<int> params;
  std::optional<Decoded> notAKey;  // set when the bytes are no key: what they decode to
};

Sequence readSequence(std::string_view p, std::size_t at) {
  Sequence s;
  Body body = scanBody(p, at);
  if (body.state == BodyState::unfinished) {
    s.notAKey = incomplete();
  } else if (body.state == BodyState::tooLong) {
    s.notAKey = overlong();
  } else if (body.state == BodyState::broken) {
    // A byte that cannot end a sequence ends the garbage before it and is decoded itself.
    s.notAKey = done(body.end);
  } else {
    s.final = p[body.end];
    s.length = body.end + 1;
    // no key is this long, whether it arrived whole or in pieces
    if (s.length > longestSequence || !parseParameters(p.substr(at, body.end - at), s.params))
      s.notAKey = done(s.length);
  }
  return s;
}

// ESC [ parameters intermediates final, starting after the "[" at `at`.
Decoded decodeCsi(std::string_view p, std::size_t at, int extraModifiers) {
  std::size_t i = at;
  if (i < p.size() && p[i] == '[') {  // the Linux console's F1 to F5: ESC [ [ A..E
    if (i + 1 >= p.size()) return incomplete();
    char f = p[i + 1];
    if (f >= 'A' && f <= 'E') {
      auto k = static_cast<NamedKey>(static_cast<int>(NamedKey::f1) + (f - 'A'));
      return done(i + 2, namedKey(k, extraModifiers));
    }
    return done(i + 2);
  }
  const Sequence sequence = readSequence(p, i);
  if (sequence.notAKey) return *sequence.notAKey;
  const auto& [final, length, params, notAKey] = sequence;
  int modifiers = extraModifiers | (params.size() > 1 ? modifierFlags(params[1]) : 0);
  if (final == '~' || final == '^' || final == '$' || final == '@') {
    // rxvt marks Ctrl and Shift by the final byte instead of a parameter
    if (final == '^') modifiers |= ctrlBit;
    if (final == '$') modifiers |= shiftBit;
    if (final == '@') modifiers |= ctrlBit | shiftBit;
    return done(length, namedKey(tildeKey(params[0]), modifiers));
  }
  if (final >= 'a' && final <= 'd') {  // rxvt's Shift with a cursor key
    return done(length,
                namedKey(letterKey(static_cast<char>(final - 'a' + 'A')), modifiers | shiftBit));
  }
  // An explicit first parameter other than 1 is some other report, not a key.
  if (params[0] > 1) return done(length);
  return done(length, namedKey(letterKey(final), modifiers));
}

// ESC O final: cursor keys, F1 to F4 and the keypad in application mode.
Decoded decodeSs3(std::string_view p, std::size_t at, int extraModifiers) {
  const Sequence sequence = readSequence(p, at);
  if (sequence.notAKey) return *sequence.notAKey;
  const auto& [final, length, params, notAKey] = sequence;
  int modifiers = extraModifiers | modifierFlags(params.size() > 1 ? params[1] : params[0]);
  if (final >= 'a' && final <= 'd')  // rxvt's Ctrl with a cursor key
    return done(length,
                namedKey(letterKey(static_cast<char>(final - 'a' + 'A')), modifiers | ctrlBit));
  if (final == 'M') return done(length, "\r");
  if (final == 'X') return done(length, "=");
  if (final >= 'j' && final <= 'y') {
    static constexpr char keypad[] = "*+,-./0123456789";
    return done(length, std::string(1, keypad[final - 'j']));
  }
  return done(length, namedKey(letterKey(final), modifiers));
}

// A UTF-8 character: its PC byte, or dropped when the PC has none. Glyphs of the control
// codes are not taken, so that a typed arrow or note cannot act as Escape or Enter.
Decoded decodeUtf8(std::string_view p) {
  auto lead = static_cast<unsigned char>(p[0]);
  std::size_t n = lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : lead >= 0xC0 ? 2 : 0;
  if (n == 0 || lead > 0xF4) return done(1);
  char32_t cp = lead & (0x7F >> n);
  for (std::size_t i = 1; i < n; ++i) {
    if (i >= p.size()) return incomplete();
    auto b = static_cast<unsigned char>(p[i]);
    if ((b & 0xC0) != 0x80) return done(i);
    cp = (cp << 6) | (b & 0x3F);
  }
  static constexpr char32_t smallest[] = {0, 0, 0x80, 0x800, 0x10000};
  if (cp < smallest[n] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return done(n);
  std::optional<uint8_t> byte = cp437Byte(cp);
  if (!byte || *byte < 0x80) return done(n);
  return done(n, std::string(1, static_cast<char>(*byte)));
}

Decoded decode(std::string_view p) {
  if (p[0] != esc) {
    if (static_cast<unsigned char>(p[0]) < 0x80) return done(1, plainKey(p[0]));
    return decodeUtf8(p);
  }
  if (p.size() == 1) return incomplete();
  char c = p[1];
  if (c == '[') return decodeCsi(p, 2, 0);
  if (c == 'O') return decodeSs3(p, 2, 0);
  if (c == esc) {
    // ESC ESC [ ... is how some terminals send Alt with a cursor or function key
    if (p.size() == 2) return incomplete();
    if (p[2] == '[') return decodeCsi(p, 3, altBit);
    if (p[2] == 'O') return decodeSs3(p, 3, altBit);
    return done(1, "\x1b");
  }
  return done(2, altKey(c));
}

// What bytes left incomplete mean when nothing more has come.
Decoded decideIncomplete(std::string_view p) {
  if (p == "\x1b") return done(1, "\x1b");
  if (p == "\x1b[") return done(2, altKey('['));
  if (p == "\x1bO") return done(2, altKey('O'));
  if (p.size() >= 2 && p[0] == esc && p[1] == esc) return done(1, "\x1b");
  return done(p.size());
}

std::string take(KeyDecoder& d, bool decideNow) {
  for (;;) {
    if (d.discarding) {
      // the rest of an over-long sequence, up to its final byte, whatever its length
      Body body = scanBody(d.pending, 0);
      if (body.state == BodyState::unfinished || body.state == BodyState::tooLong) {
        d.pending.clear();
        if (decideNow) d.discarding = false;
        return "";
      }
      d.pending.erase(0, body.state == BodyState::ended ? body.end + 1 : body.end);
      d.discarding = false;
    }
    if (d.pending.empty()) return "";
    Decoded r = decode(d.pending);
    if (r.overlong) {
      d.pending.clear();
      d.discarding = true;
      continue;
    }
    if (!r.complete) {
      if (!decideNow) return "";
      r = decideIncomplete(d.pending);
    }
    d.pending.erase(0, r.length);
    if (!r.key.empty()) return r.key;
  }
}

}  // namespace

void feedKeyBytes(KeyDecoder& decoder, std::string_view bytes, KeyTime now) {
  if (bytes.empty()) return;
  decoder.pending += bytes;
  decoder.lastByteAt = now;
}

std::string takeKey(KeyDecoder& decoder, KeyTime now) {
  return take(decoder, now - decoder.lastByteAt >= escapeDelay);
}

std::string takeKeyAtEnd(KeyDecoder& decoder) { return take(decoder, true); }

std::optional<KeyTime> timeUntilDecided(const KeyDecoder& decoder, KeyTime now) {
  if (decoder.pending.empty() && !decoder.discarding) return std::nullopt;
  KeyTime left = decoder.lastByteAt + escapeDelay - now;
  return left > KeyTime::zero() ? left : KeyTime::zero();
}

void clearKeys(KeyDecoder& decoder) {
  decoder.pending.clear();
  decoder.discarding = false;
}

}  // namespace dotward::linux_machine
