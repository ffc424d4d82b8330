/*
 * Puts up the keys a stopped keyer left down. releaseLeftOver takes the folder's lock, loads the
 * map and the settings, picks the ports and their key-up byte, and lets a PortRouter do the
 * release. A map that cannot be loaded ends the work; unreadable settings only fall back to the
 * defaults.
 */
#include "cli/release.h"

#include <cerrno>
#include <map>

#include "core/error.h"
#include "keying/devices.h"
#include "platform/linux/os/exclusive_lock.h"
#include "platform/linux/os/files.h"
#include "platform/linux/ports/port_router.h"
#include "platform/linux/time/pacing.h"
#include "platform/linux/wiring/device_map.h"
#include "platform/linux/wiring/notices.h"
#include "settings/config_file.h"

namespace dotward::cli {

using namespace linux_machine;

namespace {

// Without a [ports] section the map wires the PC's ports to ttyS0-3 and parport0-1, which
// this machine may use for something else (a serial console): only the one keyed is touched.
bool defaultPorts(const DeviceMap& map) {
  const DeviceMap bare = defaultDeviceMap();
  // Without the count, a map holding only some of the default ports would pass the loop below.
  if (bare.ports.size() != map.ports.size()) return false;
  for (const auto& [port, wiring] : map.ports) {
    const auto same = bare.ports.find(port);
    if (same == bare.ports.end() || same->second.identity() != wiring.identity()) return false;
  }
  return true;
}

bool absent(int error) { return error == ENOENT || error == ENODEV || error == ENXIO; }

}  // namespace

int releaseLeftOver() {
  // Named so that the lock lasts until the function returns, release included.
  const FolderLock folder = lockWorkingFolder();
  if (folder.inUse) {
    logLine(folder.problem + ": nothing released (that keyer keeps its keys)");
    return 1;
  }
  std::string problem;
  std::optional<DeviceMap> map = loadDeviceMap(deviceMapName, problem);
  if (!map) {
    logLine(problem + ": nothing released");
    return 1;
  }
  Settings settings;
  try {
    auto files = makePosixFileSystem();
    readConfiguration(*files, settings);
  } catch (const RuntimeError& error) {
    // Reading may have filled some fields before it threw; starting afresh avoids mixing them with
    // defaults.
    settings = Settings{};
    logLine((error.cause.empty() ? std::string(configFileName) + ": " + error.message
                                 : error.cause + " (" + error.message + ")") +
            ": the key-up value " + std::to_string(settings.keyUpValue) +
            " is written where the map gives no end byte");
  }
  // A name (a GPIO line's, cm108:auto) that cannot be found now has nothing to release.
  findNamedDevices(*map);
  // Only the low byte is kept: 260 becomes 4.
  const uint8_t keyUp = static_cast<uint8_t>(settings.keyUpValue & 0xFF);
  std::map<uint16_t, uint8_t> ports;
  if (!defaultPorts(*map)) {
    for (const auto& [port, wiring] : map->ports) ports[port] = keyUp;
  } else if (const std::optional<uint16_t> port = portNumber(settings.portAddress);
             port && settings.speakerOutput == 0) {
    ports[*port] = keyUp;
  }
  PortRouter router(*map, monotonicPacing(), logLine);
  int status = 0;
  for (const Fault& fault : router.releaseLeftOver(ports)) {
    const bool gone = absent(fault.osError);
    logLine(fault.subject + ": " + fault.osText +
            (gone ? ": nothing to release" : ": not released"));
    // A missing device is reported but does not fail the step; a device that is there and refuses,
    // as with EACCES, does, and the remaining faults are still logged.
    if (!gone) status = 1;
  }
  return status;
}

}  // namespace dotward::cli
