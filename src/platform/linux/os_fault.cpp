/*
 * Turns an errno value into a Fault that carries a kind, the subject, the number and the system's
 * text. fileFault takes the kind from fileFaultKind, looks at the folder when ENOENT leaves the
 * cause open, and passes the result to osFault, which also serves callers that already have a
 * kind.
 */
#include "platform/linux/os_fault.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstring>

namespace dotward::linux_machine {

// Many errno values share one kind; one not listed here, 0 included, becomes FaultKind::other.
FaultKind fileFaultKind(int error) {
  switch (error) {
    case ENOENT:
      return FaultKind::fileNotFound;
    case ENOTDIR:
    case ELOOP:
      return FaultKind::pathNotFound;
    case EACCES:
    case EPERM:
    case EROFS:
      return FaultKind::permissionDenied;
    case EISDIR:
    case ETXTBSY:
    case EBUSY:
    case EEXIST:
      return FaultKind::accessConflict;
    case ENAMETOOLONG:
    case EINVAL:
    case EILSEQ:
      return FaultKind::badName;
    case ENOSPC:
    case EDQUOT:
    case EFBIG:
      return FaultKind::diskFull;
    case EMFILE:
    case ENFILE:
      return FaultKind::tooManyFiles;
    case EIO:
      return FaultKind::ioError;
    case ENXIO:
    case ENODEV:
      return FaultKind::deviceUnavailable;
    case ENOMEDIUM:
      return FaultKind::notReady;
    case EMEDIUMTYPE:
      return FaultKind::mediaError;
    case ENOMEM:
      return FaultKind::outOfMemory;
    default:
      return FaultKind::other;
  }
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
    // "keys/a.txt" gives "keys" and "a.txt" gives "."; "/a.txt" needs its own case, since the text
    // before its slash is empty.
    std::string folder = slash == std::string::npos ? "."
                         : slash == 0               ? "/"
                                                    : name.substr(0, slash);
    struct stat st;
    // stat may change errno, but the fault still reports the ENOENT passed in as error.
    if (::stat(folder.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) kind = FaultKind::pathNotFound;
  }
  return osFault(kind, name, error);
}

}  // namespace dotward::linux_machine
