// The one place where a device's or file's fault becomes the system's run-time error.
#pragma once

#include <string>

#include "platform/machine.h"

namespace dotward {

// The system's message for a kind of fault ("File not found", "Disk full", ...); a kind
// without a message of its own gives "Unprintable error".
std::string faultText(FaultKind kind);

// What the operator is told beside the report: "SUBJECT: OS TEXT", or "" when the fault
// carries neither.
std::string faultCause(const Fault& fault);

// Raises the fault's message as a run-time error of the calling line, with its cause.
[[noreturn]] void raiseFault(const Fault& fault, const char* file = __builtin_FILE(),
                             unsigned line = __builtin_LINE());

}  // namespace dotward
