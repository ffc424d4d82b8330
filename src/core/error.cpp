/*
 * Turns a source path and line into an error that reads like a program address: the folder as
 * module, the hashed file name as segment, the line as offset. raiseError throws what makeError
 * builds, and the two text functions format such an error, one with the padded module name and one
 * without.
 */
#include "core/error.h"

#include <cctype>
#include <cstdio>
#include <string_view>

namespace dotward {

namespace {

// FNV-1a folded to 16 bits: a stable number for a source file's base name.
uint16_t fileNumber(std::string_view name) {
  uint32_t h = 2166136261u;
  for (unsigned char c : name) {
    h ^= c;
    h *= 16777619u;
  }
  return static_cast<uint16_t>((h >> 16) ^ (h & 0xFFFF));
}

}  // namespace

RuntimeError makeError(std::string message, const char* file, unsigned line) {
  std::string_view path = file;
  auto slash = path.find_last_of('/');
  std::string_view base = slash == std::string_view::npos ? path : path.substr(slash + 1);
  // A path with no slash leaves dir empty, so the module becomes eight blanks.
  std::string_view dir =
      slash == std::string_view::npos ? std::string_view{} : path.substr(0, slash);
  auto dirSlash = dir.find_last_of('/');
  std::string_view folder = dirSlash == std::string_view::npos ? dir : dir.substr(dirSlash + 1);
  std::string module;
  for (char c : folder.substr(0, 8))
    module += static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  // For /src/keying/devices.cpp this adds two blanks after KEYING.
  module.resize(8, ' ');
  return RuntimeError{
      std::move(message), module, fileNumber(base), static_cast<uint16_t>(line), {}};
}

void raiseError(std::string message, const char* file, unsigned line) {
  throw makeError(std::move(message), file, line);
}

std::string locationText(const RuntimeError& error) {
  char address[16];
  std::snprintf(address, sizeof address, "%04X:%04X", error.segment, error.offset);
  return " in module " + error.module + " at address " + address;
}

std::string reportLine(const RuntimeError& error) {
  std::string module = error.module;
  // If the module is all blanks, find_last_not_of gives npos, and adding 1 wraps to 0, so
  // everything is erased.
  module.erase(module.find_last_not_of(' ') + 1);
  char address[16];
  std::snprintf(address, sizeof address, "%04X:%04X", error.segment, error.offset);
  return error.message + " in module " + module + " at address " + address;
}

}  // namespace dotward
