// The simulated machine's files: a tree of folders and files in memory below the current
// directory, a public log of what the program did with them, and the faults a test sets
// as flags. Names behave as on Linux: '/' separates folders, "." and empty parts are
// skipped, ".." goes up (without checking the folder it leaves, unlike Linux). A file
// written reaches its name only by commit(), whole and at once.
#pragma once

#include <map>
#include <ostream>
#include <set>
#include <string>
#include <vector>

#include "platform/machine.h"

namespace dotward::sim {

// One thing the program did with a file: `what` is "open read", "open write", "commit",
// or "write" (logged only when a write fails); `fault` is none when it worked.
struct FileEvent {
  std::string what;
  std::string name;  // as the program gave it
  FaultKind fault = FaultKind::none;
  bool operator==(const FileEvent&) const = default;
  // "commit M.TXT" or "commit M.TXT: fault 7", for a test's failure message.
  friend std::ostream& operator<<(std::ostream& out, const FileEvent& e) {
    out << e.what << ' ' << e.name;
    if (e.fault != FaultKind::none) out << ": fault " << static_cast<int>(e.fault);
    return out;
  }
};

struct SimFiles : FileSystem {
  std::map<std::string, std::string> files;  // by normalised path ("SUB/M.TXT"): the bytes
  std::set<std::string> folders{""};         // normalised paths; "" is the current directory
  std::vector<FileEvent> log;

  // Faults a test sets; with none set every operation works as the tree allows.
  FaultKind failOpenRead = FaultKind::none;   // the fault of every openRead
  FaultKind failOpenWrite = FaultKind::none;  // the fault of every openWrite
  // A write fails with writeError once `failWriteAfter` bytes have been taken by the file
  // (-1: never); the file then stays broken and its commit gives the same fault.
  long failWriteAfter = -1;
  FaultKind writeError = FaultKind::diskFull;
  FaultKind failCommit = FaultKind::none;  // commit's fault; the file then stays as it was
  // Above 0: a read gives at most this many bytes, as a pipe may.
  long readChunk = 0;

  std::unique_ptr<InputFile> openRead(const std::string& name, Fault& fault) override;
  std::unique_ptr<OutputFile> openWrite(const std::string& name, Fault& fault) override;

  // For tests to set up and look at the files. writeFile makes the folders on the path.
  void writeFile(const std::string& name, const std::string& bytes);
  void makeFolder(const std::string& name);
  std::string readFile(const std::string& name) const;  // "" when there is no such file
  bool exists(const std::string& name) const;           // a file or a folder
  std::vector<std::string> names() const;               // every file's path, sorted
};

}  // namespace dotward::sim
