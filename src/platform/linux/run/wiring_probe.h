// What the device map's devices would do if keying needed them now, found without keying
// anything: the operator's check of the wiring before a beacon is left alone.
#pragma once

#include <cstdint>
#include <string>

#include "platform/linux/wiring/device_map.h"

namespace dotward::linux_machine {

struct Probe {
  bool usable = false;
  std::string text;  // what was found: "opens", "No such file or directory", ...
};

// The device behind `port`. A serial port is not opened, since opening it raises DTR and
// RTS: its node, permissions and group are checked instead. A GPIO line is looked up but
// not requested (a line given by its name is looked for first, and where it was found is
// said); a parallel port is opened but not claimed; a CM108's hidraw node is opened and its
// USB id read, nothing written (cm108:auto: the node chosen for `speaker`, and why, is
// said); raw port I/O is permitted and given back; a key log is opened for appending
// (created and removed when absent).
Probe probePort(const PortWiring& wiring, uint16_t port, const SpeakerWiring& speaker = {});

// The speaker: what `auto` chooses (an ALSA device is opened and closed, which sounds
// nothing), or whether the output the wiring names opens; then the recording's file.
Probe probeSpeaker(const SpeakerWiring& wiring);

// Why the node a serial: or cm108: wiring names is no such device (a regular file, a
// null device, a tty for cm108:), looked at without opening it; "" when it is one, when it
// is absent (a run waits for it) or sysfs does not say, and for any other kind. The keyer
// refuses to start on it; --check says the same of it among what it looks at.
std::string wrongKindOfNode(const PortWiring& wiring);

// A file to be written: opened for appending, or created and removed when absent, as
// keying opens it; a FIFO, a socket or a device is named and not opened.
Probe probeFile(const std::string& path);

}  // namespace dotward::linux_machine
