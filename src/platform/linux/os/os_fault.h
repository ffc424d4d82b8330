// The one place where this machine's errno values become the machine's fault values.
#pragma once

#include <string>

#include "platform/machine.h"

namespace dotward::linux_machine {

// The kind of fault an errno value from opening, reading, writing or committing a file
// stands for. ENOENT is a missing file; a missing folder on the path is the caller's to
// tell apart (see fileFault).
FaultKind fileFaultKind(int error);

// `subject`'s fault of `kind`, with the text of `error` (none for 0).
Fault osFault(FaultKind kind, std::string subject, int error);

// A file's fault for `error`; ENOENT is "path not found" when the folder that should
// hold `name` is absent or not a folder.
Fault fileFault(const std::string& name, int error);

// A keying or tone device that cannot be opened or driven.
inline Fault deviceFault(std::string subject, int error) {
  return osFault(FaultKind::deviceUnavailable, std::move(subject), error);
}

}  // namespace dotward::linux_machine
