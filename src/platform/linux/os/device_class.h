// What kind of character device a node is, from sysfs, without opening it: opening a
// serial port raises its lines, and writing to a sound, GPIO or HID device may key it.
#pragma once

#include <sys/types.h>

#include <string>

namespace dotward::linux_machine {

// The kernel's class of character device `device` ("tty", "mem", "printer", "hidraw"),
// read from /sys/dev/char; "" where sysfs does not say (a pseudo-terminal, no /sys).
std::string charDeviceClass(dev_t device);

}  // namespace dotward::linux_machine
