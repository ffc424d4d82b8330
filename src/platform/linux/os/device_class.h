// What kind of character device a node is, from sysfs, without opening it: opening a
// serial port raises its lines, and writing to a sound, GPIO or HID device may key it.
#pragma once

#include <sys/types.h>

#include <string>

namespace dotward::linux_machine {

// The kernel's class of character device `device` ("tty", "mem", "printer", "hidraw"),
// read from /sys/dev/char; "" where sysfs does not say (a pseudo-terminal, no /sys).
std::string charDeviceClass(dev_t device);

// Whether a driver has a character device at `device`, as sysfs shows it (`sysfsRoot`
// /dev/char): a node with none behind it (a stale node, a driver not loaded, an adapter
// that is gone) opens with ENXIO or ENODEV. True where sysfs shows no device numbers, and
// for a pseudo-terminal, which sysfs never shows.
bool charDeviceRegistered(dev_t device, const std::string& sysfsRoot = "/sys");

}  // namespace dotward::linux_machine
