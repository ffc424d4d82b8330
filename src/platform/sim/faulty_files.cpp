#include "platform/sim/faulty_files.h"

namespace dotward::sim {

namespace {

struct FaultyOutput : OutputFile {
  std::unique_ptr<OutputFile> inner;
  FaultyFiles& faults;
  long written = 0;

  FaultyOutput(std::unique_ptr<OutputFile> file, FaultyFiles& f)
      : inner(std::move(file)), faults(f) {}
  int write(std::string_view bytes) override {
    if (faults.failWriteAfter >= 0 &&
        written + static_cast<long>(bytes.size()) > faults.failWriteAfter) {
      auto room = static_cast<std::size_t>(faults.failWriteAfter - written);
      if (room > 0) inner->write(bytes.substr(0, room));
      written = faults.failWriteAfter;
      return faults.writeError;
    }
    written += static_cast<long>(bytes.size());
    return inner->write(bytes);
  }
  int commit() override { return faults.failCommit ? faults.failCommit : inner->commit(); }
};

}  // namespace

std::unique_ptr<InputFile> FaultyFiles::openRead(const std::string& name, int& error) {
  opened.push_back("r " + name);
  if (failOpenRead) {
    error = failOpenRead;
    return nullptr;
  }
  return inner.openRead(name, error);
}

std::unique_ptr<OutputFile> FaultyFiles::openWrite(const std::string& name, int& error) {
  opened.push_back("w " + name);
  if (failOpenWrite) {
    error = failOpenWrite;
    return nullptr;
  }
  auto file = inner.openWrite(name, error);
  if (!file) return nullptr;
  return std::make_unique<FaultyOutput>(std::move(file), *this);
}

}  // namespace dotward::sim
