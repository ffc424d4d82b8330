/*
 * Exercises the in-memory files through the same open, write and commit calls a program makes,
 * then compares the faults, the stored bytes and the log with what is expected. Each test builds
 * its own SimFiles, so flags and log entries do not carry over from one to the next.
 */
#include "platform/sim/sim_files.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

namespace dotward::sim {
namespace {

// Reduces an opening to its fault kind; the opened file is dropped at once.
FaultKind openReadError(SimFiles& fs, const std::string& name) {
  Fault fault;
  return fs.openRead(name, fault) ? FaultKind::none : fault.kind;
}

// The output is dropped uncommitted, so even a successful opening, as of "DIR/NEW", leaves the
// tree as it was for the next check.
FaultKind openWriteError(SimFiles& fs, const std::string& name) {
  Fault fault;
  return fs.openWrite(name, fault) ? FaultKind::none : fault.kind;
}

// The same causes as the POSIX files give for the same tree.
TEST(SimFiles, OpeningFailsWithTheCause) {
  SimFiles fs;
  fs.makeFolder("DIR");
  fs.writeFile("FILE", "x");
  fs.writeFile("DIR/IN", "y");
  EXPECT_EQ(openReadError(fs, "MISSING"), FaultKind::fileNotFound);
  EXPECT_EQ(openReadError(fs, "NODIR/MISSING"), FaultKind::pathNotFound);
  EXPECT_EQ(openReadError(fs, "FILE/MISSING"), FaultKind::pathNotFound);
  EXPECT_EQ(openReadError(fs, "DIR"), FaultKind::accessConflict);
  EXPECT_EQ(openReadError(fs, "."), FaultKind::accessConflict);
  // The explicit length keeps the zero byte and what follows it; without it the string would end
  // at "FI" and the fault would be fileNotFound.
  EXPECT_EQ(openReadError(fs, std::string("FI\0LE", 5)), FaultKind::badName);
  EXPECT_EQ(openReadError(fs, "./DIR//IN"), FaultKind::none);
  EXPECT_EQ(openWriteError(fs, "NODIR/NEW"), FaultKind::pathNotFound);
  EXPECT_EQ(openWriteError(fs, "FILE/NEW"), FaultKind::pathNotFound);
  EXPECT_EQ(openWriteError(fs, "DIR"), FaultKind::accessConflict);
  // 300 characters exceed the 255 allowed for one part of a path.
  EXPECT_EQ(openWriteError(fs, std::string(300, 'N')), FaultKind::badName);
  EXPECT_EQ(openWriteError(fs, "DIR/NEW"), FaultKind::none);
  // The faults carry the error Linux gives, for the operator's log; injected ones none.
  Fault fault;
  EXPECT_FALSE(fs.openRead("NODIR/MISSING", fault));
  EXPECT_EQ(fault.subject, "NODIR/MISSING");
  EXPECT_EQ(fault.osError, ENOENT);
  EXPECT_FALSE(fs.openWrite("FILE/NEW", fault));
  EXPECT_EQ(fault.osError, ENOTDIR);
  EXPECT_FALSE(fs.openWrite("DIR", fault));
  EXPECT_EQ(fault.osText, std::strerror(EISDIR));
  // FILE exists and would open, so the fault can only come from the flag.
  fs.failOpenRead = FaultKind::ioError;
  fault = {};
  EXPECT_FALSE(fs.openRead("FILE", fault));
  EXPECT_EQ(fault.kind, FaultKind::ioError);
  EXPECT_EQ(fault.osText, "");
}

TEST(SimFiles, OnlyACommitPutsTheBytesInPlaceWholeAndAtOnce) {
  SimFiles fs;
  fs.writeFile("A.CFG", "old");
  Fault fault;
  auto out = fs.openWrite("A.CFG", fault);
  ASSERT_TRUE(out);
  // Opened before the commit, to show further down that the reader does not see the new bytes.
  auto reader = fs.openRead("A.CFG", fault);
  // A Fault tests as false when nothing went wrong, so EXPECT_FALSE means success here.
  EXPECT_FALSE(out->write("new "));
  EXPECT_FALSE(out->write("bytes"));
  EXPECT_EQ(fs.readFile("A.CFG"), "old");
  EXPECT_FALSE(out->commit());
  EXPECT_EQ(fs.readFile("A.CFG"), "new bytes");
  // A file opened before keeps what it had, as an open file does on Linux.
  char buffer[16];
  // 3 is the length of "old"; the file itself holds 9 bytes by now.
  EXPECT_EQ(reader->read(buffer, sizeof buffer, fault), 3);
  // Dropped uncommitted: nothing changes, no file appears.
  fs.openWrite("B.CFG", fault)->write("lost");
  EXPECT_EQ(fs.names(), std::vector<std::string>{"A.CFG"});
  // Successful writes leave no entry, nor do writeFile and readFile, and the dropped B.CFG shows
  // its opening without a commit.
  EXPECT_EQ(fs.log, (std::vector<FileEvent>{{"open write", "A.CFG"},
                                            {"open read", "A.CFG"},
                                            {"commit", "A.CFG"},
                                            {"open write", "B.CFG"}}));
}

TEST(SimFiles, AFailedWriteBreaksTheFileAndItsCommit) {
  SimFiles fs;
  fs.writeFile("A.CFG", "old");
  fs.failWriteAfter = 3;
  Fault fault;
  auto out = fs.openWrite("A.CFG", fault);
  // 2 bytes stay within the limit of 3; the next 7 would make 9 and break the file.
  EXPECT_FALSE(out->write("ne"));
  EXPECT_EQ(out->write("w bytes").kind, FaultKind::diskFull);
  // Fails because the file is already broken, whatever the size of the write.
  EXPECT_EQ(out->write("more").kind, FaultKind::diskFull);
  EXPECT_EQ(out->commit().kind, FaultKind::diskFull);
  EXPECT_EQ(fs.readFile("A.CFG"), "old");
  EXPECT_EQ(fs.log.back(), (FileEvent{"commit", "A.CFG", FaultKind::diskFull}));
}

}  // namespace
}  // namespace dotward::sim
