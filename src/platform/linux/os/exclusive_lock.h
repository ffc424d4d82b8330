// The kernel's exclusive locks (flock) that keep a second keyer out of a working folder or
// off a device one holds. A lock belongs to the open file and ends with its last
// descriptor, so a keyer that crashes leaves none behind; a descriptor handed to another
// process (the guardian) keeps the lock until that process closes it too.
#pragma once

#include <string>

namespace dotward::linux_machine {

// Takes the exclusive lock on the file open on `fd` without waiting: EWOULDBLOCK when
// another process holds it, else 0 (a file system that takes no locks is used unlocked). A lock
// this process holds already through another open of the same file counts as taken: one keyer may
// write one file from two places (a port's key log that is also the keying log).
int lockExclusively(int fd);

// Who holds a lock on the file at `path`, from the kernel's table of locks: "dotward 15440"
// (the holder's command name and process id), "another process" when the table names none
// that is running (a holder that has ended while a child keeps its descriptor), "" when
// nobody holds one. Follows symbolic links.
std::string lockHolder(const std::string& path);

// The working folder locked for this process's run: `fd` (close-on-exec) stays open to the
// end. When it is -1, `problem` says why: "/var/lib/dotward is in use by dotward 15440"
// with `inUse`, or why the folder could not be opened or locked at all.
struct FolderLock {
  int fd = -1;
  bool inUse = false;
  std::string problem;
};
FolderLock lockWorkingFolder();

}  // namespace dotward::linux_machine
