// The operator's check of a beacon's set-up: the settings and the machine's wiring read
// from the working folder, every device looked at, nothing keyed.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "platform/linux/wiring/device_map.h"

namespace dotward::cli {

struct WiringCheck {
  std::string report;   // one line per port address and for the speaker and logs
  std::string problem;  // "" when the configured output is usable, else why not
  std::string fix;      // "" or, for a set-up that keys nothing, what to change and where
  bool waits = false;   // a device the settings use is not there yet: a run waits for it
};

// Reads DOTWARD.CFG and DOTWARD.DEV from the working folder and tells what each port
// address and the speaker resolve to, which of them the settings use, and whether each
// device could be opened for writing (see wiring_probe.h for how each is looked at), and
// the priority a keyer would get, started by hand or under the units (`service`).
WiringCheck checkWiring(bool service = false);

// Why the output DOTWARD.CFG names transmits nothing on this machine, for the warning at
// start-up: the speaker found silent (`speakerChoice`, what it resolved to), or a port
// with no device in `map`. Neither when it transmits, or when DOTWARD.CFG cannot be read
// (the keyer reports that itself).
struct NothingKeyed {
  std::string silentSpeaker;            // the warning's text, or ""
  std::optional<uint16_t> unwiredPort;  // the port address with nothing behind it
};
NothingKeyed nothingKeyed(const linux_machine::DeviceMap& map, const std::string& speakerChoice);

}  // namespace dotward::cli
