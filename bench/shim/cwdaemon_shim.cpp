// Preloaded into Debian's cwdaemon for the benchmark, so that it keys a serial port's DTR
// line that the benchmark can time: opening the device named by BENCH_SHIM_DEVICE
// ("/dev/ttyS0") opens a fresh pseudo-terminal instead, whose modem-control ioctls
// (TIOCMGET, TIOCMBIS, TIOCMBIC, TIOCMSET) are emulated; each change of DTR is appended
// to BENCH_SHIM_LOG as a key log line ("SECONDS.NANOSECONDS 02FC 1" when raised, 2 when
// dropped, on CLOCK_MONOTONIC), the form DOTWARD's own key log has.

// open and open64 are each defined under the C library's own name, so the shim is built
// with the library's default sizes: with 64-bit off_t asked for, <fcntl.h> would make open
// another name for open64.
#undef _FILE_OFFSET_BITS
#undef _TIME_BITS
#include <dlfcn.h>
#include <fcntl.h>
#include <stdlib.h>
#include <sys/ioctl.h>
#include <time.h>
#include <unistd.h>

#include <cstdarg>
#include <cstdio>
#include <cstring>

namespace {

int lines = TIOCM_DTR | TIOCM_RTS;
int shimmed = -1;  // the pseudo-terminal standing for the device
int master = -1;   // kept open, so that the terminal does not hang up
int logFd = -1;

void logLine(bool down) {
  if (logFd < 0) {
    const char* path = getenv("BENCH_SHIM_LOG");
    if (path == nullptr) return;
    logFd = ::open(path, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
    if (logFd < 0) return;
  }
  timespec t{};
  clock_gettime(CLOCK_MONOTONIC, &t);
  char line[64];
  int n = std::snprintf(line, sizeof line, "%lld.%09ld 02FC %d\n", static_cast<long long>(t.tv_sec),
                        t.tv_nsec, down ? 1 : 2);
  if (n > 0) (void)!::write(logFd, line, static_cast<size_t>(n));
}

int openPty(int flags) {
  master = posix_openpt(O_RDWR | O_NOCTTY);
  if (master < 0 || grantpt(master) != 0 || unlockpt(master) != 0) return -1;
  const char* name = ptsname(master);
  using Real = int (*)(const char*, int, ...);
  static Real real = reinterpret_cast<Real>(dlsym(RTLD_NEXT, "open"));
  shimmed = real(name, flags | O_NOCTTY);
  return shimmed;
}

bool isDevice(const char* path) {
  const char* device = getenv("BENCH_SHIM_DEVICE");
  return device != nullptr && path != nullptr && std::strcmp(path, device) == 0;
}

}  // namespace

namespace {

// The pseudo-terminal for the keying device, else the real open or open64 (`name`).
int openOrPty(const char* name, const char* path, int flags, mode_t mode) {
  if (isDevice(path)) return openPty(flags);
  using Real = int (*)(const char*, int, ...);
  Real real = reinterpret_cast<Real>(dlsym(RTLD_NEXT, name));
  return real(path, flags, mode);
}

}  // namespace

extern "C" int open(const char* path, int flags, ...) {
  va_list args;
  va_start(args, flags);
  mode_t mode = va_arg(args, mode_t);
  va_end(args);
  return openOrPty("open", path, flags, mode);
}

extern "C" int open64(const char* path, int flags, ...) {
  va_list args;
  va_start(args, flags);
  mode_t mode = va_arg(args, mode_t);
  va_end(args);
  return openOrPty("open64", path, flags, mode);
}

extern "C" int ioctl(int fd, unsigned long request, ...) {
  va_list args;
  va_start(args, request);
  void* argument = va_arg(args, void*);
  va_end(args);
  bool modem =
      request == TIOCMGET || request == TIOCMBIS || request == TIOCMBIC || request == TIOCMSET;
  if (modem && fd >= 0 && fd == shimmed) {
    int* bits = static_cast<int*>(argument);
    const int before = lines;
    if (request == TIOCMGET) {
      *bits = lines;
    } else if (request == TIOCMBIS) {
      lines |= *bits;
    } else if (request == TIOCMBIC) {
      lines &= ~*bits;
    } else {
      lines = *bits;
    }
    if ((before ^ lines) & TIOCM_DTR) logLine((lines & TIOCM_DTR) != 0);
    return 0;
  }
  using Real = int (*)(int, unsigned long, void*);
  static Real real = reinterpret_cast<Real>(dlsym(RTLD_NEXT, "ioctl"));
  return real(fd, request, argument);
}
