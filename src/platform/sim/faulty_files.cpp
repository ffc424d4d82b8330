/*
 * Puts a test's faults between the system and another file system. FaultyFiles decides at each
 * open whether to fail or forward, and wraps a file opened for writing in a FaultyOutput. That
 * wrapper reads the flags at each write and commit, so a test can change them while the file is
 * open.
 */
#include "platform/sim/faulty_files.h"

namespace dotward::sim {

namespace {

Fault faultOf(FaultKind kind, const std::string& name) { return Fault{kind, name, 0, ""}; }

// Holds a reference to its FaultyFiles, which must outlive it.
struct FaultyOutput : OutputFile {
  std::unique_ptr<OutputFile> inner;
  FaultyFiles& faults;
  std::string name;
  long written = 0;

  FaultyOutput(std::unique_ptr<OutputFile> file, FaultyFiles& f, std::string n)
      : inner(std::move(file)), faults(f), name(std::move(n)) {}
  Fault write(std::string_view bytes) override {
    if (faults.failWriteAfter >= 0 &&
        written + static_cast<long>(bytes.size()) > faults.failWriteAfter) {
      // With a limit of 10 and 8 bytes written, a write of 5 passes on 2 and fails.
      auto room = static_cast<std::size_t>(faults.failWriteAfter - written);
      if (room > 0) inner->write(bytes.substr(0, room));
      written = faults.failWriteAfter;
      return faultOf(faults.writeError, name);
    }
    written += static_cast<long>(bytes.size());
    return inner->write(bytes);
  }
  Fault commit() override {
    return faults.failCommit != FaultKind::none ? faultOf(faults.failCommit, name)
                                                : inner->commit();
  }
};

}  // namespace

std::unique_ptr<InputFile> FaultyFiles::openRead(const std::string& name, Fault& fault) {
  // Recorded before the fault is decided, so refused opens are listed too.
  opened.push_back("r " + name);
  if (failOpenRead != FaultKind::none) {
    fault = faultOf(failOpenRead, name);
    return nullptr;
  }
  return inner.openRead(name, fault);
}

std::unique_ptr<OutputFile> FaultyFiles::openWrite(const std::string& name, Fault& fault) {
  opened.push_back("w " + name);
  if (failOpenWrite != FaultKind::none) {
    fault = faultOf(failOpenWrite, name);
    return nullptr;
  }
  auto file = inner.openWrite(name, fault);
  if (!file) return nullptr;
  return std::make_unique<FaultyOutput>(std::move(file), *this, name);
}

}  // namespace dotward::sim
