/*
 * Checks the messages for fault kinds and the error that raiseFault throws, including how the
 * cause is joined when parts are empty.
 */
#include "core/faults.h"

#include <gtest/gtest.h>

#include "core/error.h"

namespace dotward {
namespace {

TEST(Faults, EachKindHasTheSystemsMessage) {
  const std::pair<FaultKind, const char*> cases[] = {
      {FaultKind::fileNotFound, "File not found"},
      {FaultKind::pathNotFound, "Path not found"},
      {FaultKind::permissionDenied, "Permission denied"},
      {FaultKind::accessConflict, "Path/File access error"},
      {FaultKind::badName, "Bad file name"},
      {FaultKind::diskFull, "Disk full"},
      {FaultKind::tooManyFiles, "Too many files"},
      {FaultKind::ioError, "Device I/O error"},
      {FaultKind::deviceUnavailable, "Device unavailable"},
      {FaultKind::notReady, "Disk not ready"},
      {FaultKind::mediaError, "Disk-media error"},
      {FaultKind::outOfMemory, "Out of memory"},
      {FaultKind::other, "Unprintable error"},
  };
  // A mismatch does not stop the loop, so one run shows the failing rows together.
  for (const auto& [kind, text] : cases) EXPECT_EQ(faultText(kind), text);
}

TEST(Faults, RaisedFromTheCallersModuleWithTheCause) {
  const Fault fault{FaultKind::deviceUnavailable, "port 2FCH: serial /dev/ttyS1", 2,
                    "No such file or directory"};
  try {
    // An explicit path and line make the expected module and offset independent of where this test
    // stands.
    raiseFault(fault, "/src/keying/devices.cpp", 51);
    FAIL();
  } catch (const RuntimeError& error) {
    EXPECT_EQ(error.message, "Device unavailable");
    // The folder name has six letters, so two blanks pad it to 8.
    EXPECT_EQ(error.module, "KEYING  ");
    EXPECT_EQ(error.offset, 51);
    EXPECT_EQ(error.cause, "port 2FCH: serial /dev/ttyS1: No such file or directory");
  }
  EXPECT_EQ(faultCause(Fault{FaultKind::diskFull, "", 0, ""}), "");
  // A subject alone comes back without the colon.
  EXPECT_EQ(faultCause(Fault{FaultKind::diskFull, "M.TXT", 0, ""}), "M.TXT");
}

}  // namespace
}  // namespace dotward
