// A keyer elsewhere holding what this one would key: looked up in the kernel's table of
// locks before anything is opened, so a second keyer refuses at once and touches nothing.
#pragma once

#include <string>
#include <vector>

#include "platform/linux/run/device_wait.h"
#include "platform/linux/wiring/device_map.h"

namespace dotward::cli {

// "/dev/ttyS1 is in use by dotward 15440" when the device behind the port DOTWARD.CFG keys
// (or the keying log, or a WAV file the speaker records to) is locked by another process; "" when
// it is free, or when the settings cannot be read (the run reports that itself). The lock each
// device takes when it is opened is what finally keeps two keyers apart; this answers sooner.
std::string configuredDeviceInUse(const linux_machine::DeviceMap& map);

// The devices a run with these settings opens and that can be absent for a while: the
// key device of the port DOTWARD.CFG keys and the PTT line (when it keys a port), and the
// speaker's output where the map names one (every run plays its silences there); a
// cm108:auto or GPIO line name as the map gives it, before it is found. None
// when the settings cannot be read (the run reports that itself).
std::vector<linux_machine::NeededDevice> devicesTheSettingsUse(const linux_machine::DeviceMap& map);

// Whether `wiring` is a key device or PTT line among `needed`: one the run waits for.
bool amongNeeded(const std::vector<linux_machine::NeededDevice>& needed,
                 const linux_machine::PortWiring& wiring);

}  // namespace dotward::cli
