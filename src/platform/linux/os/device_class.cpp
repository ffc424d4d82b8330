// System calls: readlink.
#include "platform/linux/os/device_class.h"

#include <sys/sysmacros.h>
#include <unistd.h>

#include <climits>

namespace dotward::linux_machine {

std::string charDeviceClass(dev_t device) {
  const std::string link = "/sys/dev/char/" + std::to_string(major(device)) + ":" +
                           std::to_string(minor(device)) + "/subsystem";
  char target[PATH_MAX];
  const ssize_t n = ::readlink(link.c_str(), target, sizeof target - 1);
  // An empty result stands for failure too, such as no sysfs entry.
  if (n <= 0) return "";
  const std::string path(target, static_cast<size_t>(n));
  // A target ending in "/class/tty" gives "tty"; without a slash, npos + 1 wraps to 0 and keeps it
  // whole.
  return path.substr(path.find_last_of('/') + 1);
}

}  // namespace dotward::linux_machine
