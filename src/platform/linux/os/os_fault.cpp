#include "platform/linux/os/os_fault.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstring>

namespace dotward::linux_machine {

namespace {

struct ErrorKind {
  int error;
  FaultKind kind;
};

// What each error number means to the system; any other is FaultKind::other.
constexpr ErrorKind errorKinds[] = {
    {ENOENT, FaultKind::fileNotFound},
    {ENOTDIR, FaultKind::pathNotFound},
    {ELOOP, FaultKind::pathNotFound},
    {EACCES, FaultKind::permissionDenied},
    {EPERM, FaultKind::permissionDenied},
    {EROFS, FaultKind::permissionDenied},
    {EISDIR, FaultKind::accessConflict},
    {ETXTBSY, FaultKind::accessConflict},
    {EBUSY, FaultKind::accessConflict},
    {EEXIST, FaultKind::accessConflict},
    {ENAMETOOLONG, FaultKind::badName},
    {EINVAL, FaultKind::badName},
    {EILSEQ, FaultKind::badName},
    {ENOSPC, FaultKind::diskFull},
    {EDQUOT, FaultKind::diskFull},
    {EFBIG, FaultKind::diskFull},
    {EMFILE, FaultKind::tooManyFiles},
    {ENFILE, FaultKind::tooManyFiles},
    {EIO, FaultKind::ioError},
    {ENXIO, FaultKind::deviceUnavailable},
    {ENODEV, FaultKind::deviceUnavailable},
    {ENOMEDIUM, FaultKind::notReady},
    {EMEDIUMTYPE, FaultKind::mediaError},
    {ENOMEM, FaultKind::outOfMemory},
};

}  // namespace

FaultKind fileFaultKind(int error) {
  for (const auto& [number, kind] : errorKinds)
    if (number == error) return kind;
  return FaultKind::other;
}

Fault osFault(FaultKind kind, std::string subject, int error) {
  char buffer[256];
  // GNU strerror_r: the text may be static rather than in the buffer.
  const char* text = error != 0 ? strerror_r(error, buffer, sizeof buffer) : "";
  return Fault{kind, std::move(subject), error, text};
}

Fault fileFault(const std::string& name, int error) {
  FaultKind kind = fileFaultKind(error);
  if (error == ENOENT && !name.empty()) {
    // Linux says ENOENT both for an absent file and for an absent folder on its path.
    auto slash = name.find_last_of('/');
    std::string folder = slash == std::string::npos ? "."
                         : slash == 0               ? "/"
                                                    : name.substr(0, slash);
    struct stat st;
    if (::stat(folder.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) kind = FaultKind::pathNotFound;
  }
  return osFault(kind, name, error);
}

}  // namespace dotward::linux_machine
