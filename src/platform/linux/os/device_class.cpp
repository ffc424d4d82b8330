// System calls: readlink, stat, access.
#include "platform/linux/os/device_class.h"

#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <climits>

namespace dotward::linux_machine {

std::string charDeviceClass(dev_t device) {
  const std::string link = "/sys/dev/char/" + std::to_string(major(device)) + ":" +
                           std::to_string(minor(device)) + "/subsystem";
  char target[PATH_MAX];
  const ssize_t n = ::readlink(link.c_str(), target, sizeof target - 1);
  if (n <= 0) return "";
  // readlink puts no null at the end, so the length has to come from n.
  const std::string path(target, static_cast<size_t>(n));
  // A target ending in "/class/tty" gives "tty"; with no slash, npos + 1 wraps to 0 and the whole
  // target is returned.
  return path.substr(path.find_last_of('/') + 1);
}

bool charDeviceRegistered(dev_t device, const std::string& sysfsRoot) {
  // Pseudo-terminals (Unix 98's and the old BSD pairs) live in devpts, never in sysfs.
  const unsigned kind = major(device);
  if ((kind >= 136 && kind <= 143) || kind == 2 || kind == 3) return true;
  const std::string numbers = sysfsRoot + "/dev/char";
  struct stat st {};
  // Without a device table a missing entry proves nothing, and the check below would turn down
  // every remaining node.
  if (::stat(numbers.c_str(), &st) != 0) return true;
  const std::string entry =
      numbers + "/" + std::to_string(kind) + ":" + std::to_string(minor(device));
  // Major 4, minor 64 is looked up as "4:64"; any failure of access counts as not registered.
  return ::access(entry.c_str(), F_OK) == 0;
}

}  // namespace dotward::linux_machine
