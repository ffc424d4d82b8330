// System calls: stat, faccessat, inotify_init1, inotify_add_watch, poll, read, close;
// libgpiod's chip lookup; snd_pcm_open through makeAlsaTone.
#include "platform/linux/device_wait.h"

#include <alsa/asoundlib.h>
#include <fcntl.h>
#include <gpiod.h>
#include <poll.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>

#include "platform/linux/sound/tone_device.h"
#include "platform/linux/time/pacing.h"

namespace dotward::linux_machine {

namespace {

bool isNode(const PortWiring& port) {
  return port.kind == PortKind::serial || port.kind == PortKind::parport ||
         (port.kind == PortKind::gpio && port.device.find('/') != std::string::npos);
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

std::string deviceMissing(const NeededDevice& device) {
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
  if (isNode(port)) {
    struct stat st {};
    if (::stat(port.device.c_str(), &st) == 0) return "";
    return errno == ENOENT ? std::strerror(errno) : "";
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

std::vector<std::string> missingDevices(const std::vector<NeededDevice>& needed) {
  std::vector<std::string> missing;
  for (const NeededDevice& device : needed)
    if (std::string why = deviceMissing(device); !why.empty())
      missing.push_back(device.what + ": " + why);
  return missing;
}

void waitForDevices(const std::vector<NeededDevice>& needed,
                    const std::function<void(const std::string&)>& said,
                    const std::function<void()>& pinged) {
  std::vector<std::string> missing = missingDevices(needed);
  if (missing.empty()) return;
  std::string list, names;
  for (const std::string& line : missing) list += (list.empty() ? "" : "; ") + line;
  for (const NeededDevice& device : needed)
    if (!deviceMissing(device).empty()) names += (names.empty() ? "" : ", ") + device.what;
  said("waiting for " + list);
  // Each node's folder, watched for the node's arrival (and udev's change of its group).
  const int watch = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
  if (watch >= 0)
    for (const NeededDevice& device : needed)
      if (!device.speaker && isNode(device.port))
        ::inotify_add_watch(watch, folderOf(device.port.device).c_str(),
                            IN_CREATE | IN_ATTRIB | IN_MOVED_TO);
  for (;;) {
    pinged();
    pollfd events{watch, POLLIN, 0};
    if (::poll(&events, watch >= 0 ? 1 : 0, 500) > 0) {
      char drained[4096];
      while (::read(watch, drained, sizeof drained) > 0) {
      }
    }
    if (missingDevices(needed).empty()) break;
  }
  // A node made by the kernel is root's until udev gives it its group: a moment for that.
  using namespace std::chrono;
  const auto settle = steady_clock::now() + seconds(2);
  for (const NeededDevice& device : needed) {
    if (device.speaker || !isNode(device.port)) continue;
    while (::faccessat(AT_FDCWD, device.port.device.c_str(), R_OK | W_OK, AT_EACCESS) != 0 &&
           steady_clock::now() < settle) {
      pinged();
      ::usleep(50000);
    }
  }
  if (watch >= 0) ::close(watch);
  said("there now: " + names + "; starting");
}

}  // namespace dotward::linux_machine
