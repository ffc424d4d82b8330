// A file system that forwards to another and fails where a test tells it to: the one
// seam for file faults (a full disk part way through a save, a commit that fails, a file
// that cannot be opened). With no flag set it changes nothing.
#pragma once

#include <string>
#include <vector>

#include "platform/machine.h"

namespace dotward::sim {

struct FaultyFiles : FileSystem {
  FileSystem& inner;

  FaultKind failOpenRead = FaultKind::none;   // the fault of every openRead; none: forward
  FaultKind failOpenWrite = FaultKind::none;  // the fault of every openWrite; none: forward
  // A write fails with writeError once `failWriteAfter` bytes have been written to the
  // file; the bytes before that point reach the inner file. -1: never.
  long failWriteAfter = -1;
  FaultKind writeError = FaultKind::diskFull;
  FaultKind failCommit =
      FaultKind::none;  // commit's fault, which then does not reach the inner file

  // Every name opened, prefixed "r " or "w ".
  std::vector<std::string> opened;

  explicit FaultyFiles(FileSystem& files) : inner(files) {}
  std::unique_ptr<InputFile> openRead(const std::string& name, Fault& fault) override;
  std::unique_ptr<OutputFile> openWrite(const std::string& name, Fault& fault) override;
};

}  // namespace dotward::sim
