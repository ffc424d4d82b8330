// Files written while the keyer keys: key logs, the keying log, WAV recordings. Only a
// regular file or the null device takes every write at once: a FIFO or a socket blocks
// its writer when the reader stops (the keyer mid-dash, the guardian releasing), a
// terminal or a block device can too, and a directory takes nothing. A symbolic link is
// not followed anywhere on the path (the file itself or a folder of it), so that a link
// put in a shared folder cannot send a root keyer's lines into another file.
#pragma once

#include <sys/stat.h>
#include <sys/types.h>

#include <string>
#include <string_view>

namespace dotward::linux_machine {

// Why `st` is not a file that may be written while keying ("a FIFO, not a regular file:
// ..."); "" for a regular file or the null device.
std::string unfitFileKind(const struct stat& st);

// The symbolic link on `path`, the file itself or a folder of it, named with its target
// ("the folder logs is a symbolic link, ...(../elsewhere)"); "" when there is none or the
// path cannot be looked at.
std::string linkOnPath(const std::string& path);

// The same as unfitFileKind for `path`, looked at without following a link or opening it: "" when
// it is fit, absent, or cannot be looked at (opening it will say why). A link on the path is named
// with its target ("the folder logs is a symbolic link, ...(../elsewhere)").
std::string fileDeviceProblem(const std::string& path);

// Opens `path` as openat(AT_FDCWD, path, flags, mode) would, but through no symbolic link
// in any of its components, the last included: ELOOP when there is one. The kernel
// resolves it where it can (openat2 with RESOLVE_NO_SYMLINKS, Linux 5.6 and later);
// before that the path is walked one folder at a time (O_PATH | O_NOFOLLOW, each folder
// opened from the one before, so none can be swapped for a link between the steps).
int openWithoutLinks(const std::string& path, int flags, mode_t mode);
// That walk, which openWithoutLinks falls back to; on its own for the tests.
int openWithoutLinksByWalk(const std::string& path, int flags, mode_t mode);

// Opens `path` with `flags` (O_WRONLY or O_RDWR, O_CREAT, O_APPEND...) and O_NONBLOCK,
// O_NOFOLLOW and O_CLOEXEC, through no link (openWithoutLinks), mode 0644 when it is
// created, then checks what was opened (fstat, so that nothing can be swapped in between).
// Returns the descriptor, or -1 with errno set: ELOOP for a link on the path, EISDIR for a
// directory, ENXIO for a FIFO, a socket or a device other than the null device;
// `problem`, when given, then gets the clear text.
int openFileDevice(const std::string& path, int flags, std::string* problem = nullptr);

// Appends `line` in one write, whole or not at all: when the file takes only part of it
// (a full disk), the rest is tried once more for the reason, and the file is cut back to
// where the line began. Returns 0 or the errno value (ENOSPC; EIO when a write takes
// nothing and gives no reason). Async-signal-safe.
int appendWholeLine(int fd, std::string_view line);

// For a descriptor handed over by another process (the guardian's copies): true when it
// is fit as above, and then non-blocking. Async-signal-safe.
bool takeFileDevice(int fd);

// The write(2) that appendWholeLine and the WAV recordings call, so that a test can give
// them a full disk where none can be made. The real write unless a test sets it.
using WriteCall = ssize_t (*)(int fd, const void* bytes, size_t count);
extern WriteCall fileDeviceWrite;

}  // namespace dotward::linux_machine
