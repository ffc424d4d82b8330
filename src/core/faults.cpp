/*
 * Maps a fault's kind to its message and joins its subject and system text into a cause;
 * raiseFault throws both in one RuntimeError.
 */
#include "core/faults.h"

#include "core/error.h"

namespace dotward {

std::string faultText(FaultKind kind) {
  switch (kind) {
    case FaultKind::fileNotFound:
      return "File not found";
    case FaultKind::pathNotFound:
      return "Path not found";
    case FaultKind::permissionDenied:
      return "Permission denied";
    case FaultKind::accessConflict:
      return "Path/File access error";
    case FaultKind::badName:
      return "Bad file name";
    case FaultKind::diskFull:
      return "Disk full";
    case FaultKind::tooManyFiles:
      return "Too many files";
    case FaultKind::ioError:
      return "Device I/O error";
    case FaultKind::deviceUnavailable:
      return "Device unavailable";
    case FaultKind::notReady:
      return "Disk not ready";
    case FaultKind::mediaError:
      return "Disk-media error";
    case FaultKind::outOfMemory:
      return "Out of memory";
    // With no default label, a compiler's switch warning can point out a kind added later.
    case FaultKind::none:
    case FaultKind::other:
      break;
  }
  return "Unprintable error";
}

std::string faultCause(const Fault& fault) {
  // The separator is written when both parts are present; with both empty, this returns the empty
  // osText.
  if (fault.subject.empty()) return fault.osText;
  if (fault.osText.empty()) return fault.subject;
  return fault.subject + ": " + fault.osText;
}

void raiseFault(const Fault& fault, const char* file, unsigned line) {
  // Passing file and line on keeps the caller's position; the default arguments would record this
  // line instead.
  RuntimeError error = makeError(faultText(fault.kind), file, line);
  error.cause = faultCause(fault);
  throw error;
}

}  // namespace dotward
