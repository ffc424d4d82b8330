/*
 * Turns the raw text of a device map line into checked pieces: comments and outer blanks removed,
 * a kind split from its rest, device words, numbers and port addresses. The functions keep no
 * state between calls. Those that can refuse input return false or a message, and the messages
 * pass map text through shown(), which relies on escapedControls().
 */
#include "platform/linux/wiring/map_text.h"

#include <cstdio>

namespace dotward::linux_machine::map_text {

std::string lower(std::string s) {
  // Only ASCII letters change, whatever the locale, so UTF-8 bytes pass through intact.
  for (char& c : s)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return s;
}

bool isBlank(char c) { return c == ' ' || c == '\t' || c == '\r'; }

std::string trim(const std::string& s) {
  size_t b = 0, e = s.size();
  while (b < e && isBlank(s[b])) ++b;
  while (e > b && isBlank(s[e - 1])) --e;
  return s.substr(b, e - b);
}

std::string stripComment(const std::string& line) {
  for (size_t i = 0; i < line.size(); ++i) {
    if ((line[i] == '#' || line[i] == ';') && (i == 0 || isBlank(line[i - 1])))
      return line.substr(0, i);
  }
  return line;
}

void splitKind(const std::string& value, std::string& kind, std::string& rest, bool& hasRest) {
  size_t colon = value.find(':');
  // Only the first colon splits: "serial:a:b" gives the rest "a:b". "log:" has an empty rest but
  // sets hasRest, which tells it from plain "log".
  hasRest = colon != std::string::npos;
  kind = lower(hasRest ? value.substr(0, colon) : value);
  rest = hasRest ? value.substr(colon + 1) : "";
}

// Works in two passes: the first cuts the value into words and notes which ends were unquoted, the
// second joins words around a bare '='. An error returns during the first pass, before `out` is
// touched.
std::string deviceWords(const std::string& value, std::vector<std::string>& out) {
  struct Word {
    std::string text;
    bool bareStart = true, bareEnd = true;  // its first, last byte outside quotes
  };
  std::vector<Word> found;
  size_t i = 0;
  while (i < value.size()) {
    while (i < value.size() && isBlank(value[i])) ++i;
    if (i == value.size()) break;
    Word w;
    bool first = true;
    // A word runs on through quotes, so log:"my keys.log" is one word; blanks end it only outside
    // them.
    while (i < value.size() && !isBlank(value[i])) {
      if (value[i] == '"') {
        const size_t close = value.find('"', i + 1);
        if (close == std::string::npos)
          return "a double quote is not closed: " + shown(value.substr(i));
        w.text += value.substr(i + 1, close - i - 1);
        if (first) w.bareStart = false;
        w.bareEnd = false;
        i = close + 1;
        // "log:"a b.log"end=3" would name the file "a b.logend=3" and lose the end byte.
        const size_t after = i + 3;
        if (lower(value.substr(i, 3)) == "end" &&
            (after == value.size() || value[after] == '=' || isBlank(value[after])))
          return "end= is glued to the quoted name " + shown(w.text) +
                 ": put a blank between the name and end=";
      } else {
        w.text += value[i++];
        w.bareEnd = true;
      }
      first = false;
    }
    found.push_back(std::move(w));
  }
  out.clear();
  // For log:a end = 0 the words are "log:a", "end", "=", "0"; "=" joins "end", then "0" joins
  // because the word before it ends in '=', giving "end=0". A quoted '=' at a word's edge joins
  // nothing.
  for (size_t k = 0; k < found.size(); ++k) {
    const Word& w = found[k];
    // The device, the first word, is never joined: its name is all its own.
    const bool joinsBack =
        k > 1 &&
        ((w.bareStart && w.text.front() == '=') ||
         (found[k - 1].bareEnd && !found[k - 1].text.empty() && found[k - 1].text.back() == '='));
    if (joinsBack) {
      out.back() += w.text;
    } else {
      out.push_back(w.text);
    }
  }
  return "";
}

std::string escapedControls(const std::string& text) {
  std::string out;
  // Unsigned, so that UTF-8 bytes from 0x80 up do not compare as below 0x20.
  for (unsigned char c : text) {
    if (c == '\t') {
      out += "\\t";
    } else if (c < 0x20 || c == 0x7F) {
      char hex[8];
      std::snprintf(hex, sizeof hex, "\\x%02X", c);
      out += hex;
    } else {
      out += static_cast<char>(c);
    }
  }
  return out;
}

std::string shown(const std::string& text) {
  constexpr size_t longest = 60;
  if (text.size() <= longest) return "\"" + escapedControls(text) + "\"";
  // If byte 60 is inside a character, the cut moves back to that character's first byte. The
  // length reported counts bytes before escaping.
  size_t cut = longest;
  while (cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80) --cut;  // whole UTF-8
  return "\"" + escapedControls(text.substr(0, cut)) + "...\" (" + std::to_string(text.size()) +
         " bytes)";
}

bool parseUnsigned(const std::string& s, unsigned limit, unsigned& out) {
  // Six digits keep v at 999999 or less, so it cannot overflow; leading zeros count too. `out` is
  // written only on success.
  if (s.empty() || s.size() > 6) return false;
  unsigned v = 0;
  for (char c : s) {
    if (c < '0' || c > '9') return false;
    v = v * 10 + static_cast<unsigned>(c - '0');
  }
  if (v > limit) return false;
  out = v;
  return true;
}

bool parseAddress(const std::string& s, uint16_t& out) {
  std::string t = lower(s);
  // A bare "0x" keeps its 'x' and fails as a digit.
  if (t.size() > 2 && t[0] == '0' && t[1] == 'x') t = t.substr(2);
  // Four hex digits at most, so the value fits 16 bits: "2FC" is 2*256 + 15*16 + 12 = 764.
  if (t.empty() || t.size() > 4) return false;
  unsigned v = 0;
  for (char c : t) {
    int d = (c >= '0' && c <= '9') ? c - '0' : (c >= 'a' && c <= 'f') ? c - 'a' + 10 : -1;
    if (d < 0) return false;
    v = v * 16 + static_cast<unsigned>(d);
  }
  out = static_cast<uint16_t>(v);
  return true;
}

}  // namespace dotward::linux_machine::map_text
