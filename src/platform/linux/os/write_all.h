// Writing a whole buffer to a file descriptor, the one loop every device shares.
#pragma once

#include <unistd.h>

#include <cerrno>
#include <string_view>

namespace dotward::linux_machine {

// Writes every byte, going on after a signal interrupts the write. Returns 0, or the
// errno value of the failure (EIO when the descriptor takes nothing). Async-signal-safe.
inline int writeAll(int fd, std::string_view bytes) {
  std::size_t done = 0;
  while (done < bytes.size()) {
    ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return errno;
    if (n == 0) return EIO;
    done += static_cast<std::size_t>(n);
  }
  return 0;
}

}  // namespace dotward::linux_machine
