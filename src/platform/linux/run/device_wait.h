// Devices a beacon is wired to that are not there yet (a USB serial adapter not plugged
// in, a sound card whose driver has not loaded): found without opening a serial port, and
// waited for before anything is drawn, forked or keyed.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "platform/linux/wiring/device_map.h"

namespace dotward::linux_machine {

// One device the run needs.
struct NeededDevice {
  std::string what;      // as the operator's messages name it: "serial /dev/ttyUSB7 (port 2FCH)"
  PortWiring port = {};  // a key device (cm108:auto and GPIO line names unresolved), or
  bool speaker = false;
  SpeakerWiring sound = {};  // the speaker's named output (alsa or pcspkr); for a key
                             // device, the speaker whose card cm108:auto prefers
};

// "" when the device is there, else why not ("No such file or directory"). Only absence
// counts: a node that is there but may not be opened is there (opening it says why), but
// one that no driver has a device behind (sysfs shows none at its number) is "No such
// device or address", as its open would say. A
// serial port is not opened; a named sound card is opened and closed, which sounds nothing.
// cm108:auto is missing while no CM108-family device is present, a GPIO line name while no
// chip carries it; several CM108s, or a name on two lines, are there (start-up refuses
// them). `sysfsRoot` is for the tests.
std::string deviceMissing(const NeededDevice& device, const std::string& sysfsRoot = "/sys");

// The devices of `needed` that are missing, each "WHAT: WHY".
std::vector<std::string> missingDevices(const std::vector<NeededDevice>& needed,
                                        const std::string& sysfsRoot = "/sys");

// The driver groups of character devices in `procDevices` ("ttyUSB", "alsa", "hidraw"),
// sorted; none where it cannot be read.
std::vector<std::string> charDriverGroups(const std::string& procDevices = "/proc/devices");

// Waits until every device of `needed` is there, and returns "". `said` gets one line when
// the wait starts (what it waits for) and one when it ends; `pinged` is called at least
// every half second, for the watchdog. A node's folder is watched (inotify), and /dev for a
// named device (a new hidraw or gpiochip node), so a node is seen as it appears, then
// given up to two seconds for udev to set its group; other devices are looked at every
// half second. SIGTERM ends the process as always (nothing is open).
// With `procDevices` (a service: systemd resolves its device list among the drivers loaded
// when it starts, and denies every other device), a driver group that registers there
// while it waits ends the wait instead, and its name is returned (several: ", "): the
// device that comes with it is reached only once the service is started again.
std::string waitForDevices(const std::vector<NeededDevice>& needed,
                           const std::function<void(const std::string&)>& said,
                           const std::function<void()>& pinged,
                           const std::string& sysfsRoot = "/sys",
                           const std::string& procDevices = "");

}  // namespace dotward::linux_machine
