#include "platform/linux/wiring/map_text.h"

namespace dotward::linux_machine::map_text {

std::string lower(std::string s) {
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
  hasRest = colon != std::string::npos;
  kind = lower(hasRest ? value.substr(0, colon) : value);
  rest = hasRest ? value.substr(colon + 1) : "";
}

std::vector<std::string> words(const std::string& value) {
  std::vector<std::string> out;
  size_t i = 0;
  while (i < value.size()) {
    while (i < value.size() && isBlank(value[i])) ++i;
    size_t j = i;
    while (j < value.size() && !isBlank(value[j])) ++j;
    if (j > i) out.push_back(value.substr(i, j - i));
    i = j;
  }
  return out;
}

bool parseUnsigned(const std::string& s, unsigned limit, unsigned& out) {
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
  if (t.size() > 2 && t[0] == '0' && t[1] == 'x') t = t.substr(2);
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
