// A file system that forwards to another and fails where a test tells it to: the one
// seam for file faults (a full disk part way through a save, a commit that fails, a file
// that cannot be opened). With no flag set it changes nothing.
#pragma once

#include <cerrno>
#include <string>
#include <vector>

#include "platform/machine.h"

namespace dotward::sim {

struct FaultyFiles : FileSystem {
  FileSystem& inner;

  int failOpenRead = 0;   // errno returned by every openRead; 0: forward
  int failOpenWrite = 0;  // errno returned by every openWrite; 0: forward
  // A write fails with writeError once `failWriteAfter` bytes have been written to the
  // file; the bytes before that point reach the inner file. -1: never.
  long failWriteAfter = -1;
  int writeError = ENOSPC;
  int failCommit = 0;  // errno returned by commit, which then does not reach the inner file

  // Every name opened, prefixed "r " or "w ".
  std::vector<std::string> opened;

  explicit FaultyFiles(FileSystem& files) : inner(files) {}
  std::unique_ptr<InputFile> openRead(const std::string& name, int& error) override;
  std::unique_ptr<OutputFile> openWrite(const std::string& name, int& error) override;
};

}  // namespace dotward::sim
