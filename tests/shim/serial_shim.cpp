// Preloaded into a process to give pseudo-terminals a serial port's modem-control lines,
// as the kernel's serial core drives them: TIOCMGET, TIOCMBIS, TIOCMBIC and TIOCMSET on a
// /dev/pts tty are emulated; an open raises DTR and RTS unless the port's speed is 0; a
// change of speed to 0 drops both; a close with HUPCL set drops both. Each call is logged
// to the file named by DOTWARD_SHIM_LOG as "<call> <argument> -> <lines now>":
//   OPEN -> DTR+RTS              (the open itself, and what it left)
//   TERMIOS speed 0 -hupcl -> -  (tcsetattr: the speed asked and HUPCL)
//   SET DTR -> DTR               (one ioctl each: GET, SET, BIS, BIC)
//   CLOSE hupcl -> -             (the close; "-hupcl" when the lines stay)
// The termios settings themselves are the pseudo-terminal's own, set by the C library. The
// lines are the calling process's own: a forked child starts from its parent's at the fork.

// Each entry point is defined under the C library's own name for it, so the shim is built
// with the library's default sizes: with 64-bit off_t and time_t asked for, <fcntl.h> would
// make open another name for open64 and <sys/ioctl.h> ioctl one for __ioctl_time64.
#undef _FILE_OFFSET_BITS
#undef _TIME_BITS
#include <dlfcn.h>
#include <fcntl.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

int lines = 0;

bool isPty(int fd) {
  char link[64], target[256];
  std::snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
  ssize_t n = readlink(link, target, sizeof target - 1);
  if (n <= 0) return false;
  target[n] = 0;
  return std::strncmp(target, "/dev/pts/", 9) == 0;
}

std::string names(int bits) {
  std::string s;
  if (bits & TIOCM_DTR) s += "DTR";
  if (bits & TIOCM_RTS) s += s.empty() ? "RTS" : "+RTS";
  return s.empty() ? "-" : s;
}

void log(const std::string& call) {
  const char* path = std::getenv("DOTWARD_SHIM_LOG");
  if (path == nullptr) return;
  if (FILE* f = std::fopen(path, "a")) {
    // With DOTWARD_SHIM_PID set, each line names the process that made the call.
    if (std::getenv("DOTWARD_SHIM_PID") != nullptr)
      std::fprintf(f, "%s -> %s pid %d\n", call.c_str(), names(lines).c_str(),
                   static_cast<int>(getpid()));
    else
      std::fprintf(f, "%s -> %s\n", call.c_str(), names(lines).c_str());
    std::fclose(f);
  }
}

template <class F>
F real(const char* name) {
  return reinterpret_cast<F>(dlsym(RTLD_NEXT, name));
}

// The pseudo-terminal's termios as the C library reads it (TCGETS goes to the kernel).
bool modeOf(int fd, termios& mode) {
  static auto get = real<int (*)(int, termios*)>("tcgetattr");
  return get(fd, &mode) == 0;
}

void opened(int fd) {
  termios mode;
  if (fd < 0 || !isPty(fd) || !modeOf(fd, mode)) return;
  if (cfgetospeed(&mode) != B0) lines |= TIOCM_DTR | TIOCM_RTS;
  log("OPEN");
}

}  // namespace

namespace {

// The real open or open64, then the pseudo-terminal's open as the serial driver does it.
template <const char* name>
int openReal(const char* path, int flags, mode_t mode) {
  static auto next = real<int (*)(const char*, int, ...)>(name);
  const int fd = next(path, flags, mode);
  opened(fd);
  return fd;
}
constexpr char openName[] = "open";
constexpr char open64Name[] = "open64";

}  // namespace

// The mode is there only with O_CREAT or O_TMPFILE; the macro reads it from the arguments.
#define DOTWARD_OPEN_MODE(flags)                   \
  mode_t mode = 0;                                 \
  if ((flags) & (O_CREAT | O_TMPFILE)) {           \
    va_list args;                                  \
    va_start(args, flags);                         \
    mode = static_cast<mode_t>(va_arg(args, int)); \
    va_end(args);                                  \
  }

extern "C" int open(const char* path, int flags, ...) {
  DOTWARD_OPEN_MODE(flags)
  return openReal<openName>(path, flags, mode);
}

extern "C" int open64(const char* path, int flags, ...) {
  DOTWARD_OPEN_MODE(flags)
  return openReal<open64Name>(path, flags, mode);
}

extern "C" int close(int fd) {
  static auto next = real<int (*)(int)>("close");
  termios mode;
  if (fd >= 0 && isPty(fd) && modeOf(fd, mode)) {
    const bool hangUp = (mode.c_cflag & HUPCL) != 0;
    if (hangUp) lines &= ~(TIOCM_DTR | TIOCM_RTS);
    log(hangUp ? "CLOSE hupcl" : "CLOSE -hupcl");
  }
  return next(fd);
}

extern "C" int tcsetattr(int fd, int when, const termios* mode) {
  static auto next = real<int (*)(int, int, const termios*)>("tcsetattr");
  termios before;
  const bool pty = isPty(fd) && modeOf(fd, before);
  const int result = next(fd, when, mode);
  if (pty && result == 0) {
    if (cfgetospeed(&before) != B0 && cfgetospeed(mode) == B0) lines &= ~(TIOCM_DTR | TIOCM_RTS);
    char call[64];
    std::snprintf(call, sizeof call, "TERMIOS speed %s %s", cfgetospeed(mode) == B0 ? "0" : "not-0",
                  (mode->c_cflag & HUPCL) ? "hupcl" : "-hupcl");
    log(call);
  }
  return result;
}

namespace {

// The modem-control requests on a pseudo-terminal, else the real call named `name`.
int modemIoctl(const char* name, int fd, unsigned long request, void* argument) {
  bool modem =
      request == TIOCMGET || request == TIOCMBIS || request == TIOCMBIC || request == TIOCMSET;
  if (modem && isPty(fd)) {
    int* bits = static_cast<int*>(argument);
    const char* call = "GET";
    if (request == TIOCMGET) {
      *bits = lines;
    } else if (request == TIOCMBIS) {
      lines |= *bits;
      call = "BIS";
    } else if (request == TIOCMBIC) {
      lines &= ~*bits;
      call = "BIC";
    } else {
      lines = *bits & (TIOCM_DTR | TIOCM_RTS);
      call = "SET";
    }
    log(std::string(call) + " " + names(*bits));
    return 0;
  }
  return real<int (*)(int, unsigned long, void*)>(name)(fd, request, argument);
}

}  // namespace

extern "C" int ioctl(int fd, unsigned long request, ...) {
  va_list args;
  va_start(args, request);
  void* argument = va_arg(args, void*);
  va_end(args);
  return modemIoctl("ioctl", fd, request, argument);
}

// A program built with 64-bit time_t on a 32-bit machine calls this one instead.
#if defined(__GLIBC__) && __TIMESIZE == 32
#if __GLIBC_PREREQ(2, 34)
extern "C" int __ioctl_time64(int fd, unsigned long request, ...) {
  va_list args;
  va_start(args, request);
  void* argument = va_arg(args, void*);
  va_end(args);
  return modemIoctl("__ioctl_time64", fd, request, argument);
}
#endif
#endif
