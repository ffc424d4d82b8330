// Builds the real machine from the device map and runs the keyer.
#include <cstdio>

#include "core/console.h"
#include "core/error.h"
#include "core/start_up.h"
#include "platform/linux/device_map.h"
#include "platform/linux/port_router.h"
#include "platform/linux/real_machine.h"
#include "platform/linux/safe_shutdown.h"
#include "platform/linux/tone_device.h"

using namespace dotward;
using namespace dotward::linux_machine;

int main() {
  // A malformed map stops the program before anything is keyed or drawn.
  std::string problem;
  std::optional<DeviceMap> map = loadDeviceMap(deviceMapName, problem);
  if (!map) {
    std::fprintf(stderr, "dotward: %s\n", problem.c_str());
    return 1;
  }
  PortRouter port(*map);
  auto tone = makeSpeaker(map->speaker);
  installSafeShutdown(port, *tone);

  auto clock = makeSystemClock();
  auto spin = makeSpinLoop();
  auto terminal = makeTerminal();
  auto files = makePosixFileSystem();
  Machine machine{*clock, *spin, port, *tone, *terminal, *files};
  Keyer keyer(machine);
  port.setKeyUpSource(&keyer.settings.keyUpValue);
  int status = runProgram(keyer);
  shutDown();
  return status;
}
