// The words of a device map line, shared by the sections that read them.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace dotward::linux_machine::map_text {

std::string lower(std::string s);
bool isBlank(char c);
std::string trim(const std::string& s);

// A comment starts with '#' or ';' at the start of the line or after a blank, so that
// a path such as "keys#1.log" keeps its '#'.
std::string stripComment(const std::string& line);

// Splits "kind:rest" at the first colon; rest is "" without one.
void splitKind(const std::string& value, std::string& kind, std::string& rest, bool& hasRest);

// The words of a device line: split at blanks, a run between double quotes kept in one
// word without its quotes (log:"my keys.log"), and an '=' with blanks around it joined to
// its neighbours after the first word ("end = 0" is the word "end=0"). "" or what is wrong
// (an unclosed quote, an end= glued to a closing quote).
std::string deviceWords(const std::string& value, std::vector<std::string>& out);

// Map text as a message shows it: between double quotes, control bytes escaped (\t,
// \x1B), and a text longer than 60 bytes cut with its length said.
std::string shown(const std::string& text);

// `text` with every control byte escaped, for a line on stderr or the journal.
std::string escapedControls(const std::string& text);

// A decimal number of at most six digits, no more than `limit`.
bool parseUnsigned(const std::string& s, unsigned limit, unsigned& out);

// A port address: hexadecimal, with or without "0x", 0 to FFFF.
bool parseAddress(const std::string& s, uint16_t& out);

}  // namespace dotward::linux_machine::map_text
