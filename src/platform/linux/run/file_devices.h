// The files the device map names for keying to write (key logs, the PTT line's log, the
// keying log, the WAV output and the recording), checked before anything is opened or keyed.
#pragma once

#include <string>
#include <vector>

#include "platform/linux/wiring/device_map.h"

namespace dotward::linux_machine {

// The first of them that exists and is not a regular file or /dev/null, or has a symbolic
// link on its path, as the operator
// is told it ("port 2FCH: log keys.fifo: a FIFO, not a regular file: ..."); "" when
// there is none. The keyer refuses to start on it and --check names it.
// A file for keying that is one of `keptFiles` (the settings, the device map), by name or
// as the same file under another name, is refused as well, and so is the map's message file.
std::string refusedFileDevice(const DeviceMap& map, const std::vector<std::string>& keptFiles = {});

}  // namespace dotward::linux_machine
