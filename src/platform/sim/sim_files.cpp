#include "platform/sim/sim_files.h"

#include <algorithm>
#include <optional>

namespace dotward::sim {

namespace {

constexpr std::size_t longestPart = 255;  // as a Linux file system allows

// The path of `name` below the current directory, or nullopt for a name no file can have.
std::optional<std::string> normalised(const std::string& name) {
  if (name.find('\0') != std::string::npos) return std::nullopt;
  std::vector<std::string> parts;
  std::size_t start = 0;
  while (start <= name.size()) {
    std::size_t slash = std::min(name.find('/', start), name.size());
    std::string part = name.substr(start, slash - start);
    if (part.size() > longestPart) return std::nullopt;
    if (part == "..") {
      if (!parts.empty()) parts.pop_back();
    } else if (!part.empty() && part != ".") {
      parts.push_back(std::move(part));
    }
    start = slash + 1;
  }
  std::string path;
  for (const auto& part : parts) path += (path.empty() ? "" : "/") + part;
  return path;
}

std::string folderOf(const std::string& path) {
  auto slash = path.find_last_of('/');
  return slash == std::string::npos ? "" : path.substr(0, slash);
}

struct SimInput : InputFile {
  std::string bytes;  // as they were when the file was opened
  std::size_t at = 0;
  long chunk;
  SimInput(std::string b, long c) : bytes(std::move(b)), chunk(c) {}
  long read(char* buffer, long n, Fault&) override {
    long count = std::min<long>(n, static_cast<long>(bytes.size() - at));
    if (chunk > 0) count = std::min(count, chunk);
    bytes.copy(buffer, static_cast<std::size_t>(count), at);
    at += static_cast<std::size_t>(count);
    return count;
  }
};

// Where `name` stands: its path, or the fault of a name that cannot be opened there.
struct Place {
  std::string path;
  FaultKind fault = FaultKind::none;
};

Place placeOf(const SimFiles& fs, const std::string& name) {
  if (name.empty()) return {"", FaultKind::fileNotFound};
  auto path = normalised(name);
  if (!path) return {"", FaultKind::badName};
  if (fs.folders.count(*path)) return {*path, FaultKind::accessConflict};
  if (!fs.folders.count(folderOf(*path))) return {*path, FaultKind::pathNotFound};
  return {*path};
}

Fault faultOf(FaultKind kind, const std::string& name) { return Fault{kind, name, 0, ""}; }

struct SimOutput : OutputFile {
  SimFiles& fs;
  std::string name;
  std::string pending;
  FaultKind broken = FaultKind::none;  // the fault of a failed write, which commit repeats
  bool committed = false;
  SimOutput(SimFiles& f, std::string n) : fs(f), name(std::move(n)) {}

  Fault write(std::string_view bytes) override {
    if (broken == FaultKind::none && fs.failWriteAfter >= 0 &&
        static_cast<long>(pending.size() + bytes.size()) > fs.failWriteAfter) {
      pending += bytes.substr(0, static_cast<std::size_t>(fs.failWriteAfter) - pending.size());
      broken = fs.writeError;
    }
    if (broken != FaultKind::none) {
      fs.log.push_back({"write", name, broken});
      return faultOf(broken, name);
    }
    pending += bytes;
    return {};
  }

  Fault commit() override {
    const Place place = placeOf(fs, name);
    const FaultKind fault = committed                          ? FaultKind::none
                            : broken != FaultKind::none        ? broken
                            : fs.failCommit != FaultKind::none ? fs.failCommit
                                                               : place.fault;
    fs.log.push_back({"commit", name, fault});
    if (fault != FaultKind::none) return faultOf(fault, name);
    if (!committed) fs.files[place.path] = pending;
    committed = true;
    return {};
  }
};

}  // namespace

std::unique_ptr<InputFile> SimFiles::openRead(const std::string& name, Fault& fault) {
  Place place = placeOf(*this, name);
  FaultKind kind = failOpenRead != FaultKind::none ? failOpenRead : place.fault;
  auto file = files.find(place.path);
  if (kind == FaultKind::none && file == files.end()) kind = FaultKind::fileNotFound;
  log.push_back({"open read", name, kind});
  if (kind != FaultKind::none) {
    fault = faultOf(kind, name);
    return nullptr;
  }
  return std::make_unique<SimInput>(file->second, readChunk);
}

std::unique_ptr<OutputFile> SimFiles::openWrite(const std::string& name, Fault& fault) {
  FaultKind kind = failOpenWrite != FaultKind::none ? failOpenWrite : placeOf(*this, name).fault;
  log.push_back({"open write", name, kind});
  if (kind != FaultKind::none) {
    fault = faultOf(kind, name);
    return nullptr;
  }
  return std::make_unique<SimOutput>(*this, name);
}

void SimFiles::writeFile(const std::string& name, const std::string& bytes) {
  const std::string path = normalised(name).value_or("");
  makeFolder(folderOf(path));
  files[path] = bytes;
}

void SimFiles::makeFolder(const std::string& name) {
  for (std::string path = normalised(name).value_or(""); !path.empty(); path = folderOf(path))
    folders.insert(path);
}

std::string SimFiles::readFile(const std::string& name) const {
  auto file = files.find(normalised(name).value_or(""));
  return file == files.end() ? "" : file->second;
}

bool SimFiles::exists(const std::string& name) const {
  const std::string path = normalised(name).value_or("");
  return files.count(path) || folders.count(path);
}

std::vector<std::string> SimFiles::names() const {
  std::vector<std::string> all;
  for (const auto& [path, bytes] : files) all.push_back(path);
  return all;  // a map's keys come sorted
}

}  // namespace dotward::sim
