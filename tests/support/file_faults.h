// The ways a file being written can fail on the simulated machine, with the message the
// operator is shown: each dialog that writes a file is tested against all of them.
#pragma once

#include "platform/sim/sim_files.h"

namespace dotward::test {

struct WriteFault {
  const char* what;
  void (*set)(sim::SimFiles&);
  const char* message;
};

inline const WriteFault writeFaults[] = {
    {"write error",
     [](sim::SimFiles& f) {
       f.failWriteAfter = 0;
       f.writeError = FaultKind::ioError;
     },
     "Device I/O error"},
    {"disk full at once", [](sim::SimFiles& f) { f.failWriteAfter = 0; }, "Disk full"},
    {"disk full part way", [](sim::SimFiles& f) { f.failWriteAfter = 5; }, "Disk full"},
    {"commit, disk full", [](sim::SimFiles& f) { f.failCommit = FaultKind::diskFull; },
     "Disk full"},
    {"commit, write error", [](sim::SimFiles& f) { f.failCommit = FaultKind::ioError; },
     "Device I/O error"},
    {"protected", [](sim::SimFiles& f) { f.failOpenWrite = FaultKind::permissionDenied; },
     "Permission denied"},
};

// True when no file reached its name: every commit in the log failed.
inline bool nothingCommitted(const sim::SimFiles& files) {
  for (const auto& event : files.log)
    if (event.what == "commit" && event.fault == FaultKind::none) return false;
  return true;
}

}  // namespace dotward::test
