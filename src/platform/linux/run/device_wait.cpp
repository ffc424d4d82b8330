// System calls: stat, faccessat, reading /proc/devices,
// inotify_init1, inotify_add_watch, poll, read, close; libgpiod's chip lookup and line search;
// sysfs's hidraw class; snd_pcm_open through makeAlsaTone.
#include "platform/linux/run/device_wait.h"

#include <alsa/asoundlib.h>
#include <fcntl.h>
#include <gpiod.h>
#include <poll.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <fstream>
#include <sstream>

#include "platform/linux/os/device_class.h"
#include "platform/linux/ports/port_router.h"
#include "platform/linux/sound/tone_device.h"
#include "platform/linux/time/pacing.h"

namespace dotward::linux_machine {

namespace {

bool isNode(const PortWiring& port) {
  return port.kind == PortKind::serial || port.kind == PortKind::parport ||
         (port.kind == PortKind::gpio && port.device.find('/') != std::string::npos) ||
         (port.kind == PortKind::cm108 && port.device != "auto");
}

// A device the map names rather than gives (cm108:auto, a GPIO line by its name): found by
// looking through what is there, so any new node in /dev may bring it.
bool isNamed(const PortWiring& port) {
  return (port.kind == PortKind::gpio && !port.lineName.empty() && port.device.empty()) ||
         (port.kind == PortKind::cm108 && port.device == "auto");
}

// The node a named device is found at, or "" while it cannot be found.
std::string foundNode(const NeededDevice& device, const std::string& sysfsRoot) {
  PortWiring found = device.port;
  if (!findNamedDevice(found, device.sound, sysfsRoot).empty()) return "";
  return found.kind == PortKind::gpio ? "/dev/" + found.device : found.device;
}

std::string folderOf(const std::string& path) {
  const size_t slash = path.find_last_of('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : path.substr(0, slash);
}

bool absent(int error) { return error == ENOENT || error == ENODEV || error == ENXIO; }

// A PCM that ALSA's configuration defines ("default", "hw", "plughw", the operator's own in
// asoundrc): one that does not open is a card not up yet. A name it does not know never
// opens.
bool pcmDefined(const std::string& name) {
  const std::string base = name.empty() ? "default" : name.substr(0, name.find(':'));
  if (snd_config_update() < 0 || snd_config == nullptr) return false;
  snd_config_t* found = nullptr;
  return snd_config_search(snd_config, ("pcm." + base).c_str(), &found) == 0;
}

}  // namespace

std::string deviceMissing(const NeededDevice& device, const std::string& sysfsRoot) {
  if (device.speaker) {
    if (device.sound.kind == SpeakerKind::pcspkr)
      return pcSpeakerPresent(device.sound.device) ? "" : "no PC-speaker device";
    if (device.sound.kind != SpeakerKind::alsa) return "";
    Fault fault;
    SpeakerWiring bare = device.sound;
    if (makeAlsaTone(bare.device, monotonicPacing(), fault)) return "";
    if (!absent(fault.osError) || !pcmDefined(bare.device)) return "";
    return fault.osText.empty() ? "does not open" : fault.osText;
  }
  const PortWiring& port = device.port;
  if (isNamed(port)) {
    // Only "none there yet" is missing: a name on two chips, or several CM108s, is the
    // map's fault and no wait mends it.
    PortWiring found = port;
    bool absent = false;
    std::string problem = findNamedDevice(found, device.sound, sysfsRoot, &absent);
    return absent ? problem : "";
  }
  if (isNode(port)) {
    struct stat st {};
    if (::stat(port.device.c_str(), &st) != 0) return errno == ENOENT ? std::strerror(errno) : "";
    return S_ISCHR(st.st_mode) && !charDeviceRegistered(st.st_rdev, sysfsRoot)
               ? std::strerror(ENXIO)
               : "";
  }
  if (port.kind == PortKind::gpio) {
    errno = 0;
    gpiod_chip* chip = gpiod_chip_open_lookup(port.device.c_str());
    if (chip != nullptr) {
      gpiod_chip_close(chip);
      return "";
    }
    return absent(errno) ? std::strerror(errno) : "";
  }
  return "";
}

std::vector<std::string> missingDevices(const std::vector<NeededDevice>& needed,
                                        const std::string& sysfsRoot) {
  std::vector<std::string> missing;
  for (const NeededDevice& device : needed)
    if (std::string why = deviceMissing(device, sysfsRoot); !why.empty())
      missing.push_back(device.what + ": " + why);
  return missing;
}

std::vector<std::string> charDriverGroups(const std::string& procDevices) {
  std::vector<std::string> groups;
  std::ifstream in(procDevices);
  bool character = false;
  for (std::string line; std::getline(in, line);) {
    if (line.empty() || line.back() == ':') {
      character = line == "Character devices:";
      continue;
    }
    std::istringstream fields(line);
    int major = 0;
    std::string name;
    if (character && fields >> major >> name) groups.push_back(name);
  }
  std::sort(groups.begin(), groups.end());
  groups.erase(std::unique(groups.begin(), groups.end()), groups.end());
  return groups;
}

std::string waitForDevices(const std::vector<NeededDevice>& needed,
                           const std::function<void(const std::string&)>& said,
                           const std::function<void()>& pinged, const std::string& sysfsRoot,
                           const std::string& procDevices) {
  std::vector<std::string> missing = missingDevices(needed, sysfsRoot);
  if (missing.empty()) return "";
  const std::vector<std::string> groupsAtStart =
      procDevices.empty() ? std::vector<std::string>{} : charDriverGroups(procDevices);
  // The drivers of character devices registered since the wait began.
  auto newGroups = [&] {
    std::string names;
    if (procDevices.empty()) return names;
    for (const std::string& group : charDriverGroups(procDevices))
      if (!std::binary_search(groupsAtStart.begin(), groupsAtStart.end(), group))
        names += (names.empty() ? "" : ", ") + group;
    return names;
  };
  std::string list, names;
  for (const std::string& line : missing) list += (list.empty() ? "" : "; ") + line;
  for (const NeededDevice& device : needed)
    if (!deviceMissing(device, sysfsRoot).empty())
      names += (names.empty() ? "" : ", ") + device.what;
  said("waiting for " + list);
  // Each node's folder, watched for the node's arrival (and udev's change of its group).
  const int watch = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
  // A named device may come with any new hidraw or gpiochip node: /dev itself is watched.
  if (watch >= 0)
    for (const NeededDevice& device : needed)
      if (!device.speaker && (isNode(device.port) || isNamed(device.port)))
        ::inotify_add_watch(watch,
                            isNamed(device.port) ? "/dev" : folderOf(device.port.device).c_str(),
                            IN_CREATE | IN_ATTRIB | IN_MOVED_TO);
  for (;;) {
    pinged();
    pollfd events{watch, POLLIN, 0};
    if (::poll(&events, watch >= 0 ? 1 : 0, 500) > 0) {
      char drained[4096];
      while (::read(watch, drained, sizeof drained) > 0) {
      }
    }
    if (std::string drivers = newGroups(); !drivers.empty()) {
      if (watch >= 0) ::close(watch);
      said("a driver came while waiting (" + drivers +
           "), whose devices the service reaches only once started again");
      return drivers;
    }
    if (missingDevices(needed, sysfsRoot).empty()) break;
  }
  // A node made by the kernel is root's until udev gives it its group: a moment for that.
  using namespace std::chrono;
  const auto settle = steady_clock::now() + seconds(2);
  // A named device is found only once its chips open (libgpiod opens each one), and its
  // node is there (sysfs may show a hidraw device before /dev does).
  auto usable = [&](const NeededDevice& device) {
    const std::string node =
        isNamed(device.port) ? foundNode(device, sysfsRoot) : device.port.device;
    return !node.empty() && ::faccessat(AT_FDCWD, node.c_str(), R_OK | W_OK, AT_EACCESS) == 0;
  };
  for (const NeededDevice& device : needed) {
    if (device.speaker || !(isNode(device.port) || isNamed(device.port))) continue;
    while (!usable(device) && steady_clock::now() < settle) {
      pinged();
      ::usleep(50000);
    }
  }
  if (watch >= 0) ::close(watch);
  said("there now: " + names + "; starting");
  return "";
}

}  // namespace dotward::linux_machine
