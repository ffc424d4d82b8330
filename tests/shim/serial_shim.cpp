// Preloaded into a process to give pseudo-terminals modem-control lines: TIOCMGET,
// TIOCMBIS, TIOCMBIC and TIOCMSET on a /dev/pts tty are emulated (both lines start raised,
// as the kernel raises them when a serial port opens) and each call is logged to the
// file named by DOTWARD_SHIM_LOG as "<call> <argument lines> -> <lines now>". Every other
// ioctl goes to the C library. The lines are the calling process's own: a forked child
// starts from its parent's at the fork.
#include <dlfcn.h>
#include <fcntl.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

int lines = TIOCM_DTR | TIOCM_RTS;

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

void log(const char* call, int argument) {
  const char* path = std::getenv("DOTWARD_SHIM_LOG");
  if (path == nullptr) return;
  if (FILE* f = std::fopen(path, "a")) {
    // With DOTWARD_SHIM_PID set, each line names the process that made the call.
    if (std::getenv("DOTWARD_SHIM_PID") != nullptr)
      std::fprintf(f, "%s %s -> %s pid %d\n", call, names(argument).c_str(), names(lines).c_str(),
                   static_cast<int>(getpid()));
    else
      std::fprintf(f, "%s %s -> %s\n", call, names(argument).c_str(), names(lines).c_str());
    std::fclose(f);
  }
}

}  // namespace

extern "C" int ioctl(int fd, unsigned long request, ...) {
  va_list args;
  va_start(args, request);
  void* argument = va_arg(args, void*);
  va_end(args);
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
      lines = *bits;
      call = "SET";
    }
    log(call, *bits);
    return 0;
  }
  using Real = int (*)(int, unsigned long, void*);
  static Real real = reinterpret_cast<Real>(dlsym(RTLD_NEXT, "ioctl"));
  return real(fd, request, argument);
}
