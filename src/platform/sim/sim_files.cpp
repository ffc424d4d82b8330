/*
 * Opens, reads and writes files held as a map of bytes and a set of folder paths. An opening turns
 * the name into a path and a verdict through placeOf, lets a fault set by a test override that
 * verdict, logs the outcome, then returns a file object or a fault. An input works on its own copy
 * of the bytes. An output gathers bytes privately and stores them in the map on commit; it holds a
 * reference to the SimFiles, which must outlive it.
 */
#include "platform/sim/sim_files.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <optional>

namespace dotward::sim {

namespace {

constexpr std::size_t longestPart = 255;  // as a Linux file system allows

// The path of `name` below the current directory, or nullopt for a name no file can have.
std::optional<std::string> normalised(const std::string& name) {
  if (name.find('\0') != std::string::npos) return std::nullopt;
  std::vector<std::string> parts;
  std::size_t start = 0;
  // The bound is inclusive so that the last part, even an empty one after a final slash, gets its
  // turn; start then becomes size + 1 and the loop ends. "./DIR//IN" yields ".", "DIR", "" and
  // "IN", which join to "DIR/IN".
  while (start <= name.size()) {
    std::size_t slash = std::min(name.find('/', start), name.size());
    std::string part = name.substr(start, slash - start);
    // This looks at each part as it is met, so an overlong part makes the name bad even if a later
    // ".." would have removed it.
    if (part.size() > longestPart) return std::nullopt;
    if (part == "..") {
      // At the top there is nothing to remove, so "../A" is the same as "A".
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

// "SUB/M.TXT" gives "SUB"; a path without a slash gives "", the current directory, which is also
// where repeated calls end.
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
    // At the end of the bytes this is 0, which is how a reader learns that nothing is left; `at`
    // never passes the size.
    long count = std::min<long>(n, static_cast<long>(bytes.size() - at));
    if (chunk > 0) count = std::min(count, chunk);
    bytes.copy(buffer, static_cast<std::size_t>(count), at);
    at += static_cast<std::size_t>(count);
    return count;
  }
};

// Where `name` stands: its path, or the fault of a name that cannot be opened there with
// the error number Linux gives for the same name and tree.
struct Place {
  std::string path;
  FaultKind fault = FaultKind::none;
  int error = 0;
};

Place placeOf(const SimFiles& fs, const std::string& name) {
  // This must come before normalising, which would turn an empty name into the current directory
  // and give EISDIR.
  if (name.empty()) return {"", FaultKind::fileNotFound, ENOENT};
  auto path = normalised(name);
  if (!path) {
    return {"", FaultKind::badName, name.find('\0') != std::string::npos ? EINVAL : ENAMETOOLONG};
  }
  if (fs.folders.count(*path)) return {*path, FaultKind::accessConflict, EISDIR};
  // The folders on the path, from the top: the first that is a file or absent decides.
  const std::string folder = folderOf(*path);
  // For "A/B/C" the folder is "A/B": the prefixes tried are "A" and "A/B", the loop's ++end
  // stepping over each slash. A file directly in the current directory has folder "" and skips the
  // loop.
  for (std::size_t end = 0; end < folder.size(); ++end) {
    end = std::min(folder.find('/', end), folder.size());
    const std::string prefix = folder.substr(0, end);
    if (fs.files.count(prefix)) return {*path, FaultKind::pathNotFound, ENOTDIR};
    if (!fs.folders.count(prefix)) return {*path, FaultKind::pathNotFound, ENOENT};
  }
  // Whether the file itself exists is left to the caller: openRead needs it, while openWrite may
  // name a new one.
  return {*path};
}

// A fault with the system's text for `error`, or with none for a fault a test injected.
Fault faultOf(FaultKind kind, const std::string& name, int error = 0) {
  return Fault{kind, name, error, error != 0 ? std::strerror(error) : ""};
}

struct SimOutput : OutputFile {
  SimFiles& fs;
  std::string name;
  std::string pending;
  FaultKind broken = FaultKind::none;  // the fault of a failed write, which commit repeats
  bool committed = false;
  SimOutput(SimFiles& f, std::string n) : fs(f), name(std::move(n)) {}

  Fault write(std::string_view bytes) override {
    // The limit counts the bytes of this output alone. With a limit of 3 and "ne" pending, a write
    // of 7 bytes would make 9, so one more byte is taken and the file is broken from then on.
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
    Fault fault;
    if (!committed) {
      // Looked up again here because folders or files may have been added since openWrite.
      const Place place = placeOf(fs, name);
      // A failed write outranks an injected commit fault, which outranks the state of the tree.
      // None of them sets `committed`, so a later call tries again; after a success, further calls
      // only log.
      if (broken != FaultKind::none) {
        fault = faultOf(broken, name);
      } else if (fs.failCommit != FaultKind::none) {
        fault = faultOf(fs.failCommit, name);
      } else if (place.fault != FaultKind::none) {
        fault = faultOf(place.fault, name, place.error);
      } else {
        fs.files[place.path] = pending;
        committed = true;
      }
    }
    fs.log.push_back({"commit", name, fault.kind});
    return fault;
  }
};

}  // namespace

// `fault` is written only on failure, so after a success it still holds whatever the caller had in
// it.
std::unique_ptr<InputFile> SimFiles::openRead(const std::string& name, Fault& fault) {
  Place place = placeOf(*this, name);
  auto file = files.find(place.path);
  if (place.fault == FaultKind::none && file == files.end())
    place = {place.path, FaultKind::fileNotFound, ENOENT};
  // Applied last so that the injected fault wins over the tree's own verdict; the error number
  // falls back to 0.
  if (failOpenRead != FaultKind::none) place = {place.path, failOpenRead};
  log.push_back({"open read", name, place.fault});
  if (place.fault != FaultKind::none) {
    fault = faultOf(place.fault, name, place.error);
    return nullptr;
  }
  // `file` is valid here, since a missing entry has already become a fault above.
  return std::make_unique<SimInput>(file->second, readChunk);
}

// Opening leaves the tree untouched: an existing file keeps its bytes and a new one does not
// appear before the commit.
std::unique_ptr<OutputFile> SimFiles::openWrite(const std::string& name, Fault& fault) {
  Place place = placeOf(*this, name);
  if (failOpenWrite != FaultKind::none) place = {place.path, failOpenWrite};
  log.push_back({"open write", name, place.fault});
  if (place.fault != FaultKind::none) {
    fault = faultOf(place.fault, name, place.error);
    return nullptr;
  }
  return std::make_unique<SimOutput>(*this, name);
}

// Replaces the bytes directly, with no log entry and no regard to the injected faults.
void SimFiles::writeFile(const std::string& name, const std::string& bytes) {
  const std::string path = normalised(name).value_or("");
  makeFolder(folderOf(path));
  files[path] = bytes;
}

void SimFiles::makeFolder(const std::string& name) {
  // Goes from the deepest folder upwards: "A/B" adds "A/B", then "A", and stops at "", which
  // `folders` holds from the start.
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
