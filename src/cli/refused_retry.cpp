// System calls: lstat, unlink, openat2 (openWithoutLinks), close.
#include "cli/refused_retry.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "platform/linux/os/file_device.h"
#include "platform/linux/wiring/map_text.h"

namespace dotward::cli {

namespace {

constexpr unsigned longestRetrySeconds = 3600;

}  // namespace

unsigned refusedRetrySeconds(const char* value, std::string& notice) {
  notice.clear();
  if (value == nullptr) return defaultRefusedRetrySeconds;
  unsigned seconds = 0;
  if (linux_machine::map_text::parseUnsigned(value, longestRetrySeconds, seconds) && seconds > 0)
    return seconds;
  notice = std::string(refusedRetryVariable) + "=" +
           linux_machine::map_text::escapedControls(std::string("\"") + value + "\"") +
           " is not a whole number of seconds from 1 to " + std::to_string(longestRetrySeconds) +
           ": " + std::to_string(defaultRefusedRetrySeconds) + " s it is";
  return defaultRefusedRetrySeconds;
}

bool refusalMarked(const std::string& mark) {
  struct stat st {};
  return ::lstat(mark.c_str(), &st) == 0;
}

std::string markRefusal(const std::string& mark) {
  // O_EXCL with O_CREAT neither follows a link nor opens what is there: EEXIST for both.
  const int fd = linux_machine::openWithoutLinks(
      mark, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0640);
  if (fd >= 0) {
    ::close(fd);
    return "";
  }
  if (errno == EEXIST) return "";
  return std::strerror(errno);
}

void clearRefusal(const std::string& mark) {
  struct stat st {};
  if (::lstat(mark.c_str(), &st) == 0 && !S_ISDIR(st.st_mode)) ::unlink(mark.c_str());
}

namespace {

// What the files are now, as far as an edit, a replacement or a removal changes them.
std::string fingerprint(const std::vector<std::string>& files) {
  std::string all;
  for (const std::string& file : files) {
    struct stat st {};
    if (::lstat(file.c_str(), &st) != 0) {
      all += "-;";
      continue;
    }
    all += std::to_string(st.st_ino) + ":" + std::to_string(st.st_size) + ":" +
           std::to_string(st.st_mtim.tv_sec) + "." + std::to_string(st.st_mtim.tv_nsec) + ":" +
           std::to_string(st.st_ctim.tv_sec) + "." + std::to_string(st.st_ctim.tv_nsec) + ";";
  }
  return all;
}

}  // namespace

int runStartStep(const StartStep& step) {
  // Taken before the check reads them, so that a mend made while it runs ends the wait.
  const std::string before = fingerprint(step.watched);
  WiringCheck check = step.check();
  if (check.problem.empty()) {
    clearRefusal(step.mark);
    return 0;
  }
  std::string notice;
  const unsigned retry = refusedRetrySeconds(step.retry, notice);
  if (refusalMarked(step.mark)) {
    // Refused before: tried again after the wait, or as soon as the settings or the map
    // change.
    step.wait(retry, [&] { return fingerprint(step.watched) == before; });
    check = step.check();
    if (check.problem.empty()) {
      clearRefusal(step.mark);
      return 0;
    }
    step.say(check.problem);
    if (!check.fix.empty()) step.say("fix: " + check.fix);
    return 1;
  }
  step.say(check.problem);
  if (!check.fix.empty()) step.say("fix: " + check.fix);
  if (!notice.empty()) step.say(notice);
  if (std::string why = markRefusal(step.mark); !why.empty())
    step.say(std::string("the refusal cannot be marked in ") + step.mark + " (" + why +
             "): every refused try fails at once");
  else
    step.say("refused: tried again every " + std::to_string(retry) +
             " s until the set-up is mended (" + refusedRetryVariable + ")");
  return 1;
}

}  // namespace dotward::cli
