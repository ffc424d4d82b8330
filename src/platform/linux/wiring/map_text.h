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

// Splits "DEVICE WORD..." at blanks.
std::vector<std::string> words(const std::string& value);

// A decimal number of at most six digits, no more than `limit`.
bool parseUnsigned(const std::string& s, unsigned limit, unsigned& out);

// A port address: hexadecimal, with or without "0x", 0 to FFFF.
bool parseAddress(const std::string& s, uint16_t& out);

}  // namespace dotward::linux_machine::map_text
