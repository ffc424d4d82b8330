// Run-time errors and process end, both carried as exceptions to the top level.
#pragma once

#include <cstdint>
#include <string>

namespace dotward {

// A run-time error: the system's message text and where it was raised. Thrown where the
// failure happens, caught only at the top, which reports it and ends the process.
struct RuntimeError {
  std::string message;
  std::string module;  // the raising operation's folder, upper-cased, padded to 8
  uint16_t segment;    // which source file of that module
  uint16_t offset;     // which line of it
  // The operating system's side of a device or file failure, for the operator's
  // diagnostics ("port 2FCH: serial /dev/ttyS1: No such file or directory"); "" for the
  // system's own errors.
  std::string cause;
};

// The exit statuses of the process: the operator's own end (Q answered with a yes, Ctrl+C
// at a prompt), and a run-time error's report. A service manager restarts on the second.
inline constexpr int quitStatus = 0;
inline constexpr int fatalErrorStatus = 2;

// The process ends with this exit status (after Q, or after the fatal report), and, for a
// run-time error that came from the operating system, its cause for the operator's log.
// `report` is a run-time error's report as one line for that log (reportLine), "" otherwise.
struct ProcessExit {
  int status = quitStatus;
  std::string cause;
  std::string report;
};

// Builds the error for `message` raised at the calling line (the builtins, unlike
// std::source_location, work with every compiler the project builds with).
RuntimeError makeError(std::string message, const char* file = __builtin_FILE(),
                       unsigned line = __builtin_LINE());

[[noreturn]] void raiseError(std::string message, const char* file = __builtin_FILE(),
                             unsigned line = __builtin_LINE());

// " in module XXXXXXXX at address HHHH:HHHH"
std::string locationText(const RuntimeError& error);

// The report as one line of a log: "Division by zero in module KEYING at address
// CAF5:0017" (the module without the screen's padding).
std::string reportLine(const RuntimeError& error);

}  // namespace dotward
