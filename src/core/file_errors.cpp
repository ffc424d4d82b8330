/*
 * Translates errno values into message texts through one switch, where several values can share a
 * text.
 */
#include "core/file_errors.h"

#include <cerrno>

namespace dotward {

std::string fileErrorText(int error) {
  switch (error) {
    case ENOENT:
      return "File not found";
    case ENOTDIR:
    case ELOOP:
      return "Path not found";
    case EACCES:
    case EPERM:
    case EROFS:
      return "Permission denied";
    case EISDIR:
    case ETXTBSY:
    case EBUSY:
    case EEXIST:
      return "Path/File access error";
    case ENAMETOOLONG:
    case EINVAL:
    case EILSEQ:
      return "Bad file name";
    case ENOSPC:
    case EDQUOT:
    case EFBIG:
      return "Disk full";
    case EMFILE:
    case ENFILE:
      return "Too many files";
    case EIO:
      return "Device I/O error";
    case ENXIO:
    case ENODEV:
      return "Device unavailable";
#ifdef ENOMEDIUM
    // Not every platform defines this errno value, hence the guard; where it is undefined, the
    // label drops out.
    case ENOMEDIUM:
      return "Disk not ready";
#endif
#ifdef EMEDIUMTYPE
    case EMEDIUMTYPE:
      return "Disk-media error";
#endif
    case ENOMEM:
      return "Out of memory";
    // Also covers 0, which is no error at all.
    default:
      return "Unprintable error";
  }
}

}  // namespace dotward
