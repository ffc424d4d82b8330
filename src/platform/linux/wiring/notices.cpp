#include "platform/linux/wiring/notices.h"

#include <sys/stat.h>
#include <unistd.h>

#include "platform/linux/os/write_all.h"
#include "platform/linux/wiring/map_text.h"

namespace dotward::linux_machine {

namespace {

// True when stderr is the terminal that stdout, the console's output, is.
bool stderrIsTheConsole() {
  if (::isatty(STDERR_FILENO) != 1 || ::isatty(STDOUT_FILENO) != 1) return false;
  struct stat err {
  }, out{};
  if (::fstat(STDERR_FILENO, &err) != 0 || ::fstat(STDOUT_FILENO, &out) != 0) return true;
  return err.st_rdev == out.st_rdev;
}

}  // namespace

void logLine(const std::string& text) {
  // A name from the map or a file may hold bytes a terminal would act on.
  const std::string line = "dotward: " + map_text::escapedControls(text) + "\n";
  (void)writeAll(STDERR_FILENO, line);
}

Notices stderrNotices() {
  if (stderrIsTheConsole()) return [](const std::string&) {};
  return logLine;
}

}  // namespace dotward::linux_machine
